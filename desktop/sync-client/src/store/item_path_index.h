// An index from path to the item map's entries, so that folding one server
// item into a large item map costs a lookup instead of a scan of every entry.
// The engine keeps one beside its state while every change to the item map
// goes through it, and drops it when the map is changed some other way: the
// index points at the map's entries, which stay put until they are erased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::store {

class ItemPathIndex {
 public:
  using Entry = ItemMap::value_type;

  // Indexes every entry of `state` (linear in its size). `state` must
  // outlive the index and change only through it.
  explicit ItemPathIndex(const LocalSyncState& state);
  // One index per state: a copy would point at the other state's entries.
  ItemPathIndex(const ItemPathIndex&) = delete;
  ItemPathIndex& operator=(const ItemPathIndex&) = delete;
  ItemPathIndex(ItemPathIndex&&) = default;
  ItemPathIndex& operator=(ItemPathIndex&&) = default;

  // The same change to `state` as upsert_item (item_map.h), with the index
  // kept in step. Appends to `touched` the key of every entry it inserted,
  // replaced or removed.
  void upsert_item(LocalSyncState& state, LocalItemState entry, std::vector<std::string>& touched);

  // The same change as apply_change_event (item_map.h), likewise.
  void apply_change_event(LocalSyncState& state, const protocol::ChangeEvent& event,
                          std::vector<std::string>& touched);

  // The keys of the indexed entries whose path is `path` (tombstones too),
  // in key order.
  std::vector<std::string> keys_at(std::string_view path) const;

  // Removes the entry under `key`, if any, from `state` and the index.
  void erase_item(LocalSyncState& state, const std::string& key, std::vector<std::string>& touched);

 private:
  void add(const Entry& entry);
  void remove(const Entry& entry);
  // Puts `entry` in the first free slot of its run (there is always one).
  void place(const Entry& entry, std::uint32_t hash);
  void grow();
  // The slot the entry at `path` probes first.
  std::size_t home(std::uint32_t hash) const { return hash & (entries_.size() - 1); }

  // Open addressing with linear probing over a power-of-two number of slots:
  // an entry's address and its path's hash side by side, about 12 bytes a
  // slot, where a node-based map would hold a copy of the key and a node
  // per entry. A null address marks a free slot; removal shifts the rest of
  // the run back, so no slot is ever left marked as removed.
  std::vector<const Entry*> entries_;
  std::vector<std::uint32_t> hashes_;
  std::size_t used_ = 0;
};

}  // namespace quenzil::store
