#include "store/item_path_index.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "store/item_map.h"

namespace quenzil::store {
namespace {

std::size_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

ItemPathIndex::ItemPathIndex(const LocalSyncState& state) {
  keys_by_path_hash_.reserve(state.items.size());
  for (const auto& [key, entry] : state.items) add(entry.path, key);
}

void ItemPathIndex::add(std::string_view path, const std::string& key) {
  keys_by_path_hash_.emplace(path_hash(path), key);
}

void ItemPathIndex::remove(std::string_view path, const std::string& key) {
  auto [it, end] = keys_by_path_hash_.equal_range(path_hash(path));
  for (; it != end; ++it) {
    if (it->second == key) {
      keys_by_path_hash_.erase(it);
      return;
    }
  }
}

std::vector<std::string> ItemPathIndex::keys_at(const LocalSyncState& state,
                                               std::string_view path) const {
  std::vector<std::string> keys;
  for (auto [it, end] = keys_by_path_hash_.equal_range(path_hash(path)); it != end; ++it) {
    const auto entry = state.items.find(it->second);
    if (entry != state.items.end() && entry->second.path == path) keys.push_back(it->second);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void ItemPathIndex::upsert_item(LocalSyncState& state, LocalItemState entry,
                                std::vector<std::string>& touched) {
  if (!entry.deleted) {
    std::vector<std::string> evicted;
    for (auto [it, end] = keys_by_path_hash_.equal_range(path_hash(entry.path)); it != end; ++it) {
      const std::string& key = it->second;
      if (key == entry.item_id) continue;
      auto other = state.items.find(key);
      if (other != state.items.end() && other->second.path == entry.path) evicted.push_back(key);
    }
    for (const std::string& key : evicted) erase_item(state, key, touched);
  }
  if (auto old = state.items.find(entry.item_id); old != state.items.end()) {
    remove(old->second.path, old->first);
  }
  add(entry.path, entry.item_id);
  touched.push_back(entry.item_id);
  std::string key = entry.item_id;
  state.items.insert_or_assign(std::move(key), std::move(entry));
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
  erase_item(state, event.item_id, touched);
}

void ItemPathIndex::erase_item(LocalSyncState& state, const std::string& key,
                               std::vector<std::string>& touched) {
  auto it = state.items.find(key);
  if (it == state.items.end()) return;
  remove(it->second.path, it->first);
  touched.push_back(key);
  state.items.erase(it);
}

}  // namespace quenzil::store
