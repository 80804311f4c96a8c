#include "app/src/index/index_maps.h"

#include <algorithm>

#include "sync-client-windows-cfapi/src/names.h"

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
  records_.reserve(entries);
  by_key_.reserve(entries);
  by_item_.reserve(entries);
}

uint32_t IndexMaps::find_record(std::string_view key, uint32_t hash) const {
  return by_key_.find(hash, [&](uint32_t record) { return records_.key(record) == key; });
}

std::optional<RecordView> IndexMaps::find(std::string_view key) const {
  const uint32_t record = find_record(key, text_hash32(key));
  if (record == RecordTable::kNoRecord) return std::nullopt;
  return records_.record(record);
}

std::optional<EntryView> IndexMaps::find_item(std::string_view item_id) const {
  const uint32_t record =
      by_item_.find(text_hash32(item_id), [&](uint32_t record) { return records_.item_id(record) == item_id; });
  if (record == RecordTable::kNoRecord) return std::nullopt;
  return records_.entry(record);
}

std::optional<std::string_view> IndexMaps::key_sanitized_as(std::string_view sanitized) const {
  const auto found = unsafe_by_sanitized_.find(sanitized);
  if (found == unsafe_by_sanitized_.end()) return std::nullopt;
  return records_.key(found->second.front());
}

std::vector<IndexEntry> IndexMaps::children_of(std::string_view folder) const {
  std::vector<IndexEntry> children;
  const auto listing = listings_.find(folder);
  if (listing == listings_.end()) return children;
  children.reserve(listing->second.direct.size() + listing->second.deeper.size());
  for (const uint32_t record : listing->second.direct) {
    children.emplace_back(std::string(records_.key(record)), records_.record(record).item());
  }
  for (const auto& [child, count] : listing->second.deeper) {
    if (made_up_folder(folder, child)) children.emplace_back(child, synthetic_folder_entry(child));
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
  for (const auto& [child, count] : shown.deeper) {
    if (kinds.folders) break;
    kinds.folders = made_up_folder(folder, child);
  }
  return kinds;
}

bool IndexMaps::made_up_folder(std::string_view folder, std::string_view child) const {
  // A real record of the child folder is listed among the direct entries.
  // (A child with an empty name, from a doubled "/", never is one.)
  const size_t name_start = folder.empty() ? 0 : folder.size() + 1;
  return child.size() <= name_start || find_record(child, text_hash32(child)) == RecordTable::kNoRecord;
}

std::vector<EntryView> IndexMaps::entries_below(std::string_view folder) const {
  // A scan: folder moves and deletes are rare, and a folder's listing does
  // not reach keys with doubled or trailing "/" that still lie below it.
  std::vector<EntryView> below;
  records_.for_each([&](uint32_t record) {
    const std::string_view key = records_.key(record);
    if (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/') {
      below.push_back(records_.entry(record));
    }
  });
  return below;
}

void IndexMaps::erase(std::string_view key) {
  const uint32_t record = find_record(key, text_hash32(key));
  if (record != RecordTable::kNoRecord) erase_record(record);
}

void IndexMaps::put(std::string_view key, const RecordView& record) {
  const uint32_t key_hash = text_hash32(key);
  if (const uint32_t found = find_record(key, key_hash); found != RecordTable::kNoRecord) {
    // The secondary tables read the record: it leaves them while it changes.
    const uint32_t old_id_hash = text_hash32(records_.item_id(found));
    const bool was_folder = records_.is_folder(found);
    count_direct_folder(found, -1);
    records_.replace(found, record);
    count_direct_folder(found, 1);
    by_item_.erase(old_id_hash, found);
    folders_ -= was_folder ? 1 : 0;
    link(found);
    return;
  }
  const uint32_t added = records_.add(key, record);
  by_key_.insert(key_hash, added);
  link(added);
  const std::string_view key_text = records_.key(added);
  for_each_listing(key_text, [&](std::string_view folder, std::string_view child, bool direct) {
    auto listing = listings_.find(folder);
    if (listing == listings_.end()) listing = listings_.emplace(std::string(folder), Listing()).first;
    if (direct) {
      records_.set_listing_position(added, static_cast<uint32_t>(listing->second.direct.size()));
      listing->second.direct.push_back(added);
      listing->second.direct_folders += records_.is_folder(added) ? 1 : 0;
      return;
    }
    auto deeper = listing->second.deeper.find(child);
    if (deeper == listing->second.deeper.end()) {
      deeper = listing->second.deeper.emplace(std::string(child), 0).first;
    }
    ++deeper->second;
  });
  if (!cfapi::sanitizes_to_itself(key_text)) {
    unsafe_by_sanitized_[cfapi::sanitize_relative_path(key_text)].push_back(added);
  }
}

void IndexMaps::erase_item(std::string_view item_id) {
  std::vector<uint32_t> records;
  by_item_.for_each_under(text_hash32(item_id), [&](uint32_t record) {
    if (records_.item_id(record) == item_id) records.push_back(record);
  });
  for (const uint32_t record : records) erase_record(record);
}

// The record's own links: by item id and the folder count.
void IndexMaps::link(uint32_t record) {
  by_item_.insert(text_hash32(records_.item_id(record)), record);
  folders_ += records_.is_folder(record) ? 1 : 0;
}

void IndexMaps::unlink(uint32_t record) {
  by_item_.erase(text_hash32(records_.item_id(record)), record);
  folders_ -= records_.is_folder(record) ? 1 : 0;
}

void IndexMaps::count_direct_folder(uint32_t record, int step) {
  if (!records_.is_folder(record)) return;
  for_each_listing(records_.key(record), [&](std::string_view folder, std::string_view, bool direct) {
    if (!direct) return;
    if (const auto listing = listings_.find(folder); listing != listings_.end()) {
      listing->second.direct_folders += static_cast<uint32_t>(step);
    }
  });
}

void IndexMaps::erase_record(uint32_t record) {
  unlink(record);
  const std::string_view key = records_.key(record);
  for_each_listing(key, [&](std::string_view folder, std::string_view child, bool direct) {
    const auto listing = listings_.find(folder);
    if (listing == listings_.end()) return;
    if (direct) {
      // The last entry takes the leaving one's place.
      std::vector<uint32_t>& entries = listing->second.direct;
      const uint32_t position = records_.listing_position(record);
      entries[position] = entries.back();
      records_.set_listing_position(entries[position], position);
      entries.pop_back();
      listing->second.direct_folders -= records_.is_folder(record) ? 1 : 0;
    } else if (const auto deeper = listing->second.deeper.find(child);
               deeper != listing->second.deeper.end() && --deeper->second == 0) {
      listing->second.deeper.erase(deeper);
    }
    if (listing->second.direct.empty() && listing->second.deeper.empty()) listings_.erase(listing);
  });
  if (!cfapi::sanitizes_to_itself(key)) {
    const auto unsafe = unsafe_by_sanitized_.find(cfapi::sanitize_relative_path(key));
    if (unsafe != unsafe_by_sanitized_.end()) {
      std::erase(unsafe->second, record);
      if (unsafe->second.empty()) unsafe_by_sanitized_.erase(unsafe);
    }
  }
  by_key_.erase(text_hash32(key), record);
  records_.free(record);
}

}  // namespace quenzil::app
