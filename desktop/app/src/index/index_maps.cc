#include "app/index/index_maps.h"

#include <algorithm>

#include "cfapi/names.h"

namespace quenzil::app {
namespace {

// Calls visit(folder, child, direct) for every folder listing that `key`
// shows up in. A listing of folder F covers the keys that begin with F + "/"
// (every key, for the top), where F never begins or ends with "/"; below it
// a key is either a direct child (no "/" in the rest) or lies in the child
// folder named by the rest's first component. A key equal to F + "/" is in
// no listing of F.
template <typename F>
void for_each_listing(std::string_view key, F&& visit) {
  const auto visit_below = [&](std::string_view folder, size_t rest_start) {
    const size_t slash = key.find('/', rest_start);
    if (slash != std::string_view::npos) {
      visit(folder, key.substr(0, slash), false);
    } else if (rest_start < key.size()) {
      visit(folder, key, true);
    }
  };
  visit_below(std::string_view(), 0);
  for (size_t p = key.find('/'); p != std::string_view::npos; p = key.find('/', p + 1)) {
    if (p > 0 && key[p - 1] != '/') visit_below(key.substr(0, p), p + 1);
  }
}

}  // namespace

void IndexMaps::reserve(size_t entries) {
  by_key_.reserve(entries);
  by_item_.reserve(entries);
}

const IndexedItem* IndexMaps::find(std::string_view key) const {
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? nullptr : &found->second.record;
}

const IndexMaps::Entry* IndexMaps::find_item(std::string_view item_id) const {
  const auto found = by_item_.find(item_id);
  return found == by_item_.end() ? nullptr : *found;
}

const std::string* IndexMaps::key_sanitized_as(std::string_view sanitized) const {
  const auto found = unsafe_by_sanitized_.find(sanitized);
  return found == unsafe_by_sanitized_.end() ? nullptr : &found->second.front()->first;
}

std::vector<IndexEntry> IndexMaps::children_of(std::string_view folder) const {
  std::vector<IndexEntry> children;
  const auto listing = listings_.find(folder);
  if (listing == listings_.end()) return children;
  children.reserve(listing->second.direct.size() + listing->second.deeper.size());
  for (const Entry* entry : listing->second.direct) {
    children.emplace_back(entry->first, entry->second.record);
  }
  const size_t name_start = folder.empty() ? 0 : folder.size() + 1;
  for (const auto& [child, count] : listing->second.deeper) {
    // A real record of the child folder is listed among the direct entries.
    // (A child with an empty name, from a doubled "/", never is one.)
    if (child.size() > name_start && by_key_.contains(child)) continue;
    children.emplace_back(child, synthetic_folder_entry(child));
  }
  return children;
}

FolderChildKinds IndexMaps::child_kinds(std::string_view folder) const {
  FolderChildKinds kinds;
  const auto listing = listings_.find(folder);
  if (listing == listings_.end()) return kinds;
  const Listing& shown = listing->second;
  kinds.folders = shown.direct_folders > 0;
  kinds.files = shown.direct.size() > shown.direct_folders;
  // The folders known from deeper paths alone, as children_of makes them up.
  const size_t name_start = folder.empty() ? 0 : folder.size() + 1;
  for (const auto& [child, count] : shown.deeper) {
    if (kinds.folders) break;
    kinds.folders = child.size() <= name_start || !by_key_.contains(child);
  }
  return kinds;
}

std::vector<const IndexMaps::Entry*> IndexMaps::entries_below(std::string_view folder) const {
  // A scan: folder moves and deletes are rare, and a folder's listing does
  // not reach keys with doubled or trailing "/" that still lie below it.
  std::vector<const Entry*> below;
  for (const Entry& entry : by_key_) {
    const std::string_view key = entry.first;
    if (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/') {
      below.push_back(&entry);
    }
  }
  return below;
}

void IndexMaps::erase(std::string_view key) {
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) erase_entry(*found);
}

void IndexMaps::put(std::string key, IndexedItem record) {
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    // The secondary maps read the record: unlink it while it changes.
    unlink(*found);
    count_direct_folder(*found, -1);
    found->second.record = std::move(record);
    count_direct_folder(*found, 1);
    link(*found);
    return;
  }
  const auto inserted = by_key_.emplace(std::move(key), IndexSlot{std::move(record)}).first;
  link(*inserted);
  const std::string& key_text = inserted->first;
  for_each_listing(key_text, [&](std::string_view folder, std::string_view child, bool direct) {
    auto listing = listings_.find(folder);
    if (listing == listings_.end()) listing = listings_.emplace(std::string(folder), Listing()).first;
    if (direct) {
      inserted->second.listing_position = static_cast<uint32_t>(listing->second.direct.size());
      listing->second.direct.push_back(&*inserted);
      listing->second.direct_folders += inserted->second.record.is_folder ? 1 : 0;
      return;
    }
    auto deeper = listing->second.deeper.find(child);
    if (deeper == listing->second.deeper.end()) {
      deeper = listing->second.deeper.emplace(std::string(child), 0).first;
    }
    ++deeper->second;
  });
  if (!cfapi::sanitizes_to_itself(key_text)) {
    unsafe_by_sanitized_[cfapi::sanitize_relative_path(key_text)].push_back(&*inserted);
  }
}

void IndexMaps::erase_item(std::string_view item_id) {
  std::vector<const Entry*> entries;
  const auto [first, last] = by_item_.equal_range(item_id);
  entries.assign(first, last);
  for (const Entry* entry : entries) erase_entry(*entry);
}

// The record's own links: by item id and the folder count.
void IndexMaps::link(const Entry& entry) {
  by_item_.insert(&entry);
  folders_ += entry.second.record.is_folder ? 1 : 0;
}

void IndexMaps::unlink(const Entry& entry) {
  const auto [first, last] = by_item_.equal_range(entry.second.record.item_id);
  const auto mine = std::find(first, last, &entry);
  if (mine != last) by_item_.erase(mine);
  folders_ -= entry.second.record.is_folder ? 1 : 0;
}

void IndexMaps::count_direct_folder(const Entry& entry, int step) {
  if (!entry.second.record.is_folder) return;
  for_each_listing(entry.first, [&](std::string_view folder, std::string_view, bool direct) {
    if (!direct) return;
    if (const auto listing = listings_.find(folder); listing != listings_.end()) {
      listing->second.direct_folders += static_cast<uint32_t>(step);
    }
  });
}

void IndexMaps::erase_entry(const Entry& entry) {
  unlink(entry);
  for_each_listing(entry.first, [&](std::string_view folder, std::string_view child, bool direct) {
    const auto listing = listings_.find(folder);
    if (listing == listings_.end()) return;
    if (direct) {
      // The last entry takes the leaving one's place.
      std::vector<Entry*>& entries = listing->second.direct;
      const uint32_t position = entry.second.listing_position;
      entries[position] = entries.back();
      entries[position]->second.listing_position = position;
      entries.pop_back();
      listing->second.direct_folders -= entry.second.record.is_folder ? 1 : 0;
    } else if (const auto deeper = listing->second.deeper.find(child);
               deeper != listing->second.deeper.end() && --deeper->second == 0) {
      listing->second.deeper.erase(deeper);
    }
    if (listing->second.direct.empty() && listing->second.deeper.empty()) listings_.erase(listing);
  });
  if (!cfapi::sanitizes_to_itself(entry.first)) {
    const auto unsafe = unsafe_by_sanitized_.find(cfapi::sanitize_relative_path(entry.first));
    if (unsafe != unsafe_by_sanitized_.end()) {
      std::erase(unsafe->second, &entry);
      if (unsafe->second.empty()) unsafe_by_sanitized_.erase(unsafe);
    }
  }
  by_key_.erase(by_key_.find(entry.first));
}

}  // namespace quenzil::app
