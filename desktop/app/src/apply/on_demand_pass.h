// Files-on-demand mode's half of applying the server's state. The file
// service owns the folder's content; this pass only keeps the placeholders
// in step: it takes away the placeholders of files the server deleted
// (never a local edit, never a folder), records items whose local copy is
// gone as placeholders, asks the file service to list folders again whose
// entries vanished, and brings placeholders to new server revisions,
// leaving those with local edits alone. apply_server_changes
// (server_changes.h) runs it in on-demand mode.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// One placeholder to bring to a new revision.
struct PlaceholderUpdate {
  std::string path;      // the placeholder's full path
  std::string relative;  // its sanitized key ("/" separators)
  cfapi::PlaceholderEntry entry;  // the new revision's metadata and identity
};

// What happened to one: nothing was there, refresh_placeholder's outcome,
// or the text of its failure.
struct PlaceholderMissing {
  bool operator==(const PlaceholderMissing&) const = default;
};
using PlaceholderUpdateOutcome = std::variant<PlaceholderMissing, cfapi::PlaceholderRefresh, std::string>;

// The updates in order, one outcome each; nothing is there where the
// service holds nothing (Placeholders::exists). Blocking: the file
// service's calls may wait; never on one of its callback threads.
std::vector<PlaceholderUpdateOutcome> apply_placeholder_updates_blocking(const cfapi::Placeholders& placeholders,
                                                                         std::span<const PlaceholderUpdate> updates);

// One pass over the engine's items, read a chunk at a time (item_chunks.h),
// against the placeholders below `sync_root`:
//  - a file the server deleted: its placeholder is removed when its content
//    is the server's (remove_deleted_placeholder), its folder listed again;
//    one with local edits stays as a local file, with a warning and a
//    "conflict_detected" entry; a folder there stays. Folder tombstones and
//    tombstones whose path a live item holds touch nothing. The tombstones
//    dealt with leave the item map in one save; without a running provider
//    a file tombstone whose placeholder is still there waits;
//  - a live file whose local copy is gone, or whose status says it has
//    none, is recorded as a placeholder (one save for all), and a missing
//    placeholder gets its folder listed again; a pinned one without its
//    placeholder only waits for the file service. What is there is asked
//    of the running provider's service (Placeholders::exists), never
//    looked at through its mount, which would have every folder listed;
//    without a provider, the folder is looked at;
//  - a live file whose revision differs from what the state's
//    placeholder_revisions remembers is refreshed: Updated ones are
//    recorded as placeholders again; a local edit (Skipped) warns and makes
//    a "conflict_detected" entry, a failure warns, each once per item until
//    a later pass records it.
// Never fails. Blocking, on the daemon's thread; each lock is taken alone
// (the item index's only under the engine's), the provider's slot for the
// service's calls.
void apply_on_demand_changes(const AppState& state, const engine::SharedEngine& engine,
                             const std::filesystem::path& sync_root);

}  // namespace quenzil::app
