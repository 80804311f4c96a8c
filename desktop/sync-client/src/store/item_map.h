// Folds what the server reports about items into the local item map. The
// pull step applies each change event in feed order, the engine records
// single server items, and the push re-paths a moved folder's subtree. Pure
// memory changes: no I/O, no locking, no failure; callers hold the engine
// lock and save afterwards.
#pragma once

#include <string>
#include <string_view>

#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::store {

// `path` without every "/" at its start; other characters stay.
std::string trim_leading_slashes(std::string_view path);

// The entry for a server item: server fields from `item`, the local fields
// (hydration status, local size, last access) kept from the existing entry
// under the same id, or hydrated/0/0 for an item not seen before.
LocalItemState item_state_from_server(const LocalSyncState& state,
                                      const protocol::SyncItem& item);

// Inserts or replaces `entry`; a live entry first evicts any other entry
// that claims the same path (the server moved one item onto another's path).
void upsert_item(LocalSyncState& state, LocalItemState entry);

// One change-feed event: heartbeats change nothing; an event with an item
// upserts it; an item-less deletion (kind 3) marks the known entry deleted;
// an item-less event of any other kind removes the entry.
void apply_change_event(LocalSyncState& state, const protocol::ChangeEvent& event);

// Moves every entry below `old_path` (old_path + "/...") under `new_path`;
// the entry at `old_path` itself is the caller's to update.
void repath_subtree(LocalSyncState& state, std::string_view old_path, std::string_view new_path);

}  // namespace quenzil::store
