// An index from path to the item map's keys, so that folding one server item
// into a large item map costs a lookup instead of a scan of every entry. The
// engine keeps one beside its state while every change to the item map goes
// through it, and drops it when the map is changed some other way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/sync_records.h"
#include "store/local_sync_state.h"

namespace quenzil::store {

class ItemPathIndex {
 public:
  // Indexes every entry of `state` (linear in its size).
  explicit ItemPathIndex(const LocalSyncState& state);

  // The same change to `state` as upsert_item (item_map.h), with the index
  // kept in step. Appends to `touched` the key of every entry it inserted,
  // replaced or removed.
  void upsert_item(LocalSyncState& state, LocalItemState entry, std::vector<std::string>& touched);

  // The same change as apply_change_event (item_map.h), likewise.
  void apply_change_event(LocalSyncState& state, const protocol::ChangeEvent& event,
                          std::vector<std::string>& touched);

  // The keys of the entries of `state` whose path is `path` (tombstones
  // too), in key order.
  std::vector<std::string> keys_at(const LocalSyncState& state, std::string_view path) const;

  // Removes the entry under `key`, if any, from `state` and the index.
  void erase_item(LocalSyncState& state, const std::string& key, std::vector<std::string>& touched);

 private:
  void add(std::string_view path, const std::string& key);
  void remove(std::string_view path, const std::string& key);

  // Each entry's key under the hash of its path, and nothing more: the entry
  // in the state says whether its path is the one looked for. A key and a
  // hash per item keep the index a fraction of the size of the item map.
  std::unordered_multimap<std::size_t, std::string> keys_by_path_hash_;
};

}  // namespace quenzil::store
