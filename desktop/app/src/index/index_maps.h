// The item index's data: the map from key to record, and the secondary maps
// kept in step with it so that no query walks every entry: entries by item
// id, the listing of each folder, the folder count, and the keys whose
// Windows-safe spelling differs from themselves. The secondary maps point at
// the main map's nodes, which stay put until erased. Not locked: ItemIndex
// guards one instance, and a rebuild fills a fresh one before swapping it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/index/indexed_item.h"

namespace quenzil::app {

// Hashes std::string and std::string_view alike, so maps keyed by text
// answer lookups by view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The main map's value: the record, and where the entry sits in its
// folder's listing (so that leaving the listing costs no search).
struct IndexSlot {
  IndexedItem record;
  uint32_t listing_position = 0;
};

class IndexMaps {
 public:
  using Entry = std::pair<const std::string, IndexSlot>;

  IndexMaps() = default;
  // The secondary maps point into the main one's nodes.
  IndexMaps(const IndexMaps&) = delete;
  IndexMaps& operator=(const IndexMaps&) = delete;

  // Inserts or replaces the record under `key` (already in index form).
  void put(std::string key, IndexedItem record);
  // Removes every entry whose record has `item_id`.
  void erase_item(std::string_view item_id);
  void reserve(size_t entries);

  size_t size() const { return by_key_.size(); }
  size_t folder_count() const { return folders_; }
  const IndexedItem* find(std::string_view key) const;
  // One entry whose record has `item_id` (which, when several have it, is
  // unspecified), or nothing.
  const Entry* find_item(std::string_view item_id) const;
  // One key whose Windows-safe spelling (cfapi::sanitize_relative_path) is
  // `sanitized` while the key itself differs from it, or nothing.
  const std::string* key_sanitized_as(std::string_view sanitized) const;
  // The children of `folder` ("" for the top; no leading or trailing "/"):
  // the entries one level below it, and for each deeper path the folder one
  // level below it, made up when it has no record of its own. Unordered.
  std::vector<IndexEntry> children_of(std::string_view folder) const;
  // Whether children_of(`folder`) holds a folder, and whether it holds
  // anything else, without listing it.
  FolderChildKinds child_kinds(std::string_view folder) const;
  // Every entry whose key begins with `folder` + "/" (`folder` in index
  // form, no trailing "/"), in no order.
  std::vector<const Entry*> entries_below(std::string_view folder) const;
  // Removes the entry under `key`, if any.
  void erase(std::string_view key);
  template <typename F>
  void for_each_key(F&& visit) const {
    for (const Entry& entry : by_key_) visit(entry.first);
  }

 private:
  // Entries by their record's item id; several entries may share one.
  struct ItemIdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return TextHash{}(id); }
    size_t operator()(const Entry* entry) const { return TextHash{}(entry->second.record.item_id); }
  };
  struct ItemIdEqual {
    using is_transparent = void;
    static std::string_view id(std::string_view id) { return id; }
    static std::string_view id(const Entry* entry) { return entry->second.record.item_id; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const { return id(a) == id(b); }
  };

  // What a folder's listing shows: its direct entries (each knowing its
  // position here), and the child folders that deeper entries pass through,
  // with how many pass through each.
  struct Listing {
    std::vector<Entry*> direct;
    TextMap<uint32_t> deeper;
    uint32_t direct_folders = 0;  // the direct entries whose record is a folder's
  };

  void link(const Entry& entry);
  void unlink(const Entry& entry);
  void erase_entry(const Entry& entry);
  // Counts `entry` in or out of the folders of the listing it is direct in.
  void count_direct_folder(const Entry& entry, int step);

  TextMap<IndexSlot> by_key_;
  std::unordered_multiset<const Entry*, ItemIdHash, ItemIdEqual> by_item_;
  TextMap<Listing> listings_;
  // Sanitised spelling -> the entries whose keys differ from it (few: most
  // server names are valid on Windows as they are).
  TextMap<std::vector<const Entry*>> unsafe_by_sanitized_;
  size_t folders_ = 0;
};

}  // namespace quenzil::app
