// The item index's data: the records by key, and the secondary tables
// kept in step with them so that no query walks every entry: records by item
// id, the listing of each folder, the folder count, and the keys whose
// Windows-safe spelling differs from themselves. Records live in
// IndexRecords; the tables and listings hold their 32-bit numbers, which
// stay good until the record is erased. Not locked: ItemIndex guards one
// instance, and a rebuild fills a fresh one before swapping it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/src/index/index_records.h"
#include "app/src/index/indexed_item.h"
#include "app/src/index/record_table.h"

namespace quenzil::app {

// Hashes std::string and std::string_view alike, so maps keyed by text
// answer lookups by view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

class IndexMaps {
 public:
  IndexMaps() = default;
  IndexMaps(const IndexMaps&) = delete;
  IndexMaps& operator=(const IndexMaps&) = delete;

  // Inserts or replaces the record under `key` (already in index form).
  void put(std::string_view key, const RecordView& record);
  // Removes every entry whose record has `item_id`.
  void erase_item(std::string_view item_id);
  void reserve(size_t entries);

  size_t size() const { return records_.size(); }
  size_t folder_count() const { return folders_; }
  // The views below are good until the maps next change.
  std::optional<RecordView> find(std::string_view key) const;
  // One entry whose record has `item_id` (which, when several have it, is
  // unspecified), or nothing.
  std::optional<EntryView> find_item(std::string_view item_id) const;
  // One key whose Windows-safe spelling (cfapi::sanitize_relative_path) is
  // `sanitized` while the key itself differs from it, or nothing.
  std::optional<std::string_view> key_sanitized_as(std::string_view sanitized) const;
  // The children of `folder` ("" for the top; no leading or trailing "/"):
  // the entries one level below it, and for each deeper path the folder one
  // level below it, made up when it has no record of its own. Unordered.
  std::vector<IndexEntry> children_of(std::string_view folder) const;
  // Whether children_of(`folder`) holds a folder, and whether it holds
  // anything else, without listing it.
  FolderChildKinds child_kinds(std::string_view folder) const;
  // Every entry whose key begins with `folder` + "/" (`folder` in index
  // form, no trailing "/"), in no order.
  std::vector<EntryView> entries_below(std::string_view folder) const;
  // Removes the entry under `key`, if any.
  void erase(std::string_view key);
  template <typename F>
  void for_each_key(F&& visit) const {
    records_.for_each([&](uint32_t record) { visit(records_.key(record)); });
  }

 private:
  // What a folder's listing shows: its direct entries (each knowing its
  // position here), and the child folders that deeper entries pass through,
  // with how many pass through each.
  struct Listing {
    std::vector<uint32_t> direct;
    TextMap<uint32_t> deeper;
    uint32_t direct_folders = 0;  // the direct entries whose record is a folder's
  };

  // The record under `key` (whose text_hash32 is `hash`), or kNoRecord.
  uint32_t find_record(std::string_view key, uint32_t hash) const;
  void link(uint32_t record);
  void unlink(uint32_t record);
  void erase_record(uint32_t record);
  // Counts `record` in or out of the folders of the listing it is direct in.
  void count_direct_folder(uint32_t record, int step);
  // Whether `child`, a folder that deeper entries of `folder`'s listing pass
  // through, has no record of its own: its listing then shows a made-up one.
  bool made_up_folder(std::string_view folder, std::string_view child) const;

  IndexRecords records_;
  RecordTable by_key_;
  // Records by item id; several may share one.
  RecordTable by_item_;
  TextMap<Listing> listings_;
  // Sanitised spelling -> the records whose keys differ from it (few: most
  // server names are valid on Windows as they are).
  TextMap<std::vector<uint32_t>> unsafe_by_sanitized_;
  size_t folders_ = 0;
};

}  // namespace quenzil::app
