// The pull step: brings the server's change feed since the engine's cursor
// into the item map and moves the cursor on, acknowledging each position to
// the server and saving after each acknowledgement so a restart resumes from
// the last acknowledged change. The sync pass runs it; any caller may, on an
// engine it holds locked.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::engine {

// Every ListChanges asks for pages of this many changes.
inline constexpr uint32_t kChangePageSize = 500;

// One ListChanges call from `cursor` (the empty text asks from the start).
Result<protocol::ListChangesResponse> list_changes(SyncEngine& engine, std::string cursor,
                                                   uint32_t page_size);

// One AcknowledgeCursor call; on success the cursor becomes the engine's and
// the state is saved (the new cursor stays in memory when the save fails).
// The empty text is refused without a call: storing it would make the next
// pull start the whole feed again.
Status acknowledge_cursor(SyncEngine& engine, std::string cursor);

// Told the number of changes applied so far, after each page.
using PullProgress = std::function<void(uint64_t changes_applied)>;

// Both pulls below replace a cursor the server refuses (cursor_recovery.h)
// and go on from the fresh one.

// The full pull: pages from the engine's cursor, each change applied and its
// cursor (when it has one) acknowledged before the next. Ends at the first
// page without changes (acknowledging its new, non-empty `next_cursor`), at
// the first page whose changes moved the cursor nowhere (asking again would
// give the same page forever), or at the first error. A first pull of a
// large drive takes minutes: `progress` hears after every page.
Status pull_changes(SyncEngine& engine, const PullProgress& progress = {});

// What one page of the feed held.
struct PulledPage {
  size_t change_count = 0;
  // The page held as many changes as were asked for: more may be waiting.
  bool full = false;
};

// One page: every change applied, then the page's `next_cursor` acknowledged
// once. An empty `next_cursor` is not acknowledged; the applied changes are
// saved instead.
Result<PulledPage> pull_page(SyncEngine& engine);

}  // namespace quenzil::engine
