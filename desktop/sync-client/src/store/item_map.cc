/*
 * Builds item entries from server records and folds change events into the item map, keeping each
 * entry's local hydration fields across server updates. upsert_item lets a live entry take over
 * its path by evicting every other entry there. repath_subtree rewrites descendants' paths by
 * prefix.
 */
#include "sync-client/src/store/item_map.h"

#include <utility>

#include "base/timestamp.h"

namespace quenzil::store {

// find_first_not_of gives npos for an empty or all-slash path, which maps to ""; for example
// "///a/b" gives "a/b".
std::string trim_leading_slashes(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string() : std::string(path.substr(first));
}

LocalItemState item_state_from_server(const LocalSyncState& state,
                                      const protocol::SyncItem& item) {
  LocalItemState entry;
  entry.item_id = item.item_id;
  entry.path = trim_leading_slashes(item.path);
  entry.revision_id = item.revision_id;
  entry.deleted = item.deleted;
  entry.read_only = item.read_only;
  // A negative server size, for example -5, becomes 0 instead of wrapping to a huge unsigned
  // value.
  entry.size_bytes = item.size_bytes > 0 ? static_cast<uint64_t>(item.size_bytes) : 0;
  entry.updated_at_ms = base::parse_timestamp_ms(item.updated_at);
  // Only these three local fields carry over; every other field of an existing entry is replaced
  // by the server's values.
  if (auto it = state.items.find(item.item_id); it != state.items.end()) {
    entry.hydration_status = it->second.hydration_status;
    entry.local_size_bytes = it->second.local_size_bytes;
    entry.last_accessed_at_ms = it->second.last_accessed_at_ms;
  } else {
    entry.hydration_status = HydrationStatus::Hydrated;
    entry.local_size_bytes = 0;
    entry.last_accessed_at_ms = 0;
  }
  return entry;
}

void upsert_item(LocalSyncState& state, LocalItemState entry) {
  if (!entry.deleted) {
    // Runs before the insert and matches paths exactly. A deleted entry evicts nothing, so
    // tombstones can share a path.
    std::erase_if(state.items, [&](const auto& kv) {
      return kv.first != entry.item_id && kv.second.path == entry.path;
    });
  }
  // The id is copied into the key first because `entry` is moved into the map in the same call.
  ItemText key = entry.item_id;
  state.items.insert_or_assign(std::move(key), std::move(entry));
}

void apply_change_event(LocalSyncState& state, const protocol::ChangeEvent& event) {
  if (event.heartbeat) return;
  if (event.item) {
    upsert_item(state, item_state_from_server(state, *event.item));
    return;
  }
  // Without an item, a deletion only marks a known entry and keeps its path. Any other kind drops
  // the entry outright, and an unknown id is ignored either way.
  if (event.kind == protocol::kChangeKindDeleted) {
    if (auto it = state.items.find(event.item_id); it != state.items.end()) {
      it->second.deleted = true;
    }
    return;
  }
  state.items.erase(event.item_id);
}

void repath_subtree(LocalSyncState& state, std::string_view old_path, std::string_view new_path) {
  if (old_path == new_path) return;
  // The trailing "/" keeps siblings such as "ab/x" out when moving "a", while "a/" itself matches
  // and becomes "b/".
  const std::string prefix = std::string(old_path) + "/";
  for (auto& [id, entry] : state.items) {
    if (entry.path.starts_with(prefix)) {
      entry.path = std::string(new_path) + "/" + entry.path.substr(prefix.size());
    }
  }
}

}  // namespace quenzil::store
