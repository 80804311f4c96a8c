/*
 * Keeps a hash table from path to the item map's entries, so folding a server item finds the
 * entries on its path without scanning the map. Each mutating method changes state.items and the
 * table together. An entry is added after it is in the map, and removed before it leaves the map
 * or changes path, because its slot is found from its path. Every key inserted, replaced, marked
 * or erased is appended to `touched`, so a caller can save only those.
 */
#include "sync-client/src/store/item_path_index.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "sync-client/src/store/item_map.h"
#include "sync-client/src/store/slot_tables.h"

namespace quenzil::store {
namespace {

// Truncating to 32 bits halves the hash column; entries whose low bits collide are told apart by
// the full path compare in keys_at.
std::uint32_t path_hash(std::string_view path) {
  // The low half of a 64-bit hash; both the slot and the quick compare use it.
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(path));
}

}  // namespace

ItemPathIndex::ItemPathIndex(const LocalSyncState& state) {
  // Sized up front for the whole map; doubling keeps the power-of-two slot count that home() and
  // every mask rely on.
  std::size_t slots = kFirstTableSlots;
  while (table_too_full(state.items.size(), slots)) slots *= 2;
  entries_.assign(slots, nullptr);
  hashes_.assign(slots, 0);
  for (const Entry& entry : state.items) add(entry);
}

void ItemPathIndex::place(const Entry& entry, std::uint32_t hash) {
  const std::size_t mask = entries_.size() - 1;
  std::size_t slot = home(hash);
  while (entries_[slot] != nullptr) slot = (slot + 1) & mask;
  entries_[slot] = &entry;
  hashes_[slot] = hash;
}

void ItemPathIndex::grow() {
  // Rehashing uses the stored hashes, so no path is hashed again; entries land in new slots
  // because home() depends on the table size.
  std::vector<const Entry*> old_entries = std::move(entries_);
  std::vector<std::uint32_t> old_hashes = std::move(hashes_);
  entries_.assign(old_entries.size() * 2, nullptr);
  hashes_.assign(entries_.size(), 0);
  for (std::size_t slot = 0; slot < old_entries.size(); ++slot) {
    if (old_entries[slot] != nullptr) place(*old_entries[slot], old_hashes[slot]);
  }
}

void ItemPathIndex::add(const Entry& entry) {
  // Checks the count this add will reach, so the table grows before the new entry is placed.
  if (table_too_full(used_ + 1, entries_.size())) grow();
  place(entry, path_hash(entry.second.path));
  ++used_;
}

void ItemPathIndex::remove(const Entry& entry) {
  const std::size_t mask = entries_.size() - 1;
  // Searches by address, not by path, starting where the entry would have been placed; reaching a
  // free slot means it was never indexed.
  std::size_t hole = home(path_hash(entry.second.path));
  while (entries_[hole] != &entry) {
    if (entries_[hole] == nullptr) return;  // not indexed
    hole = (hole + 1) & mask;
  }
  // Every later entry of the run whose first slot is not between the hole
  // and itself moves back into the hole, so that lookups, which stop at the
  // first free slot, still reach it.
  for (std::size_t slot = (hole + 1) & mask; entries_[slot] != nullptr; slot = (slot + 1) & mask) {
    // Both distances are taken modulo the table size, so runs that wrap past the last slot work.
    // With 8 slots and the hole at 2, an entry at slot 4 whose home is 1 is 3 from home and 2 past
    // the hole, so it moves into slot 2. Had its home been 3, it would stay, since a lookup
    // starting at slot 3 never passes slot 2.
    const std::size_t distance_from_home = (slot - home(hashes_[slot])) & mask;
    if (distance_from_home >= ((slot - hole) & mask)) {
      entries_[hole] = entries_[slot];
      hashes_[hole] = hashes_[slot];
      hole = slot;
    }
  }
  // The last vacated slot becomes free, ending the run where no remaining entry needs it.
  entries_[hole] = nullptr;
  --used_;
}

std::vector<std::string> ItemPathIndex::keys_at(std::string_view path) const {
  std::vector<std::string> keys;
  const std::uint32_t hash = path_hash(path);
  const std::size_t mask = entries_.size() - 1;
  // A run ends at the first free slot, which removal's shifting keeps correct. The cheap hash
  // compare skips most full-path compares.
  for (std::size_t slot = home(hash); entries_[slot] != nullptr; slot = (slot + 1) & mask) {
    if (hashes_[slot] == hash && entries_[slot]->second.path == path) keys.push_back(entries_[slot]->first.str());
  }
  // Sorted so the result matches a scan of the map in key order, whatever order the probe met the
  // entries in.
  std::sort(keys.begin(), keys.end());
  return keys;
}

void ItemPathIndex::upsert_item(LocalSyncState& state, LocalItemState entry,
                                std::vector<std::string>& touched) {
  if (!entry.deleted) {
    // Evicted keys go through erase_item, which unindexes them and records them in `touched`.
    for (const std::string& key : keys_at(entry.path)) {
      if (key != entry.item_id) erase_item(state, key, touched);
    }
  }
  touched.push_back(entry.item_id);
  if (auto old = state.items.find(entry.item_id); old != state.items.end()) {
    // The old entry must be unindexed while it still holds its old path, because remove finds its
    // slot from that path. If the path is unchanged, the slot and address stay valid and the index
    // is left alone.
    const bool moved = old->second.path != entry.path;
    if (moved) remove(*old);
    old->second = std::move(entry);
    if (moved) add(*old);
    return;
  }
  // The id is copied into the key first because `entry` is moved into the map in the same call.
  ItemText key = entry.item_id;
  add(*state.items.emplace(std::move(key), std::move(entry)).first);
}

void ItemPathIndex::apply_change_event(LocalSyncState& state, const protocol::ChangeEvent& event,
                                       std::vector<std::string>& touched) {
  if (event.heartbeat) return;
  if (event.item) {
    upsert_item(state, item_state_from_server(state, *event.item), touched);
    return;
  }
  if (event.kind == protocol::kChangeKindDeleted) {
    if (auto it = state.items.find(event.item_id); it != state.items.end()) {
      it->second.deleted = true;  // the path stays, and so does its index entry
      touched.push_back(event.item_id);
    }
    return;
  }
  // Every other item-less kind removes the entry; an unknown id changes and records nothing.
  erase_item(state, event.item_id, touched);
}

void ItemPathIndex::erase_item(LocalSyncState& state, const std::string& key,
                               std::vector<std::string>& touched) {
  auto it = state.items.find(key);
  if (it == state.items.end()) return;
  // Unindexed before the erase, since afterwards the stored address would point at a freed entry.
  remove(*it);
  touched.push_back(key);
  state.items.erase(it);
}

}  // namespace quenzil::store
