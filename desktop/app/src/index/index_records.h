// The item index's records, stored flat: a record's three texts (its key,
// item id and revision id) sit one after the other in large shared blocks,
// with no allocation per record, and the records sit in blocks that never
// move, so that a record number (what the index's tables and listings hold)
// stays good until the record is freed. Freed numbers are handed out again.
// Not locked: IndexMaps owns one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/src/index/indexed_item.h"

namespace quenzil::app {

// A record read in place, or one about to be stored: its texts point into
// the index (good until it next changes) or into the caller's data.
struct RecordView {
  std::string_view item_id;
  std::string_view revision_id;
  uint64_t size_bytes = 0;
  int64_t updated_at_ms = 0;
  bool is_folder = false;
  bool has_local_copy = false;

  static RecordView of(const IndexedItem& item);
  IndexedItem item() const;
  bool operator==(const RecordView&) const = default;
};

// An index key and its record, read in place.
struct EntryView {
  std::string_view key;
  RecordView record;
};

class IndexRecords {
 public:
  IndexRecords() = default;
  IndexRecords(const IndexRecords&) = delete;
  IndexRecords& operator=(const IndexRecords&) = delete;

  // Stores a record under `key` and answers its number. On an allocation
  // failure (std::bad_alloc) nothing is stored.
  uint32_t add(std::string_view key, const RecordView& record);
  // Replaces record `number`'s record, keeping its key. On an allocation
  // failure (std::bad_alloc) it stays as it was.
  void replace(uint32_t number, const RecordView& record);
  // Frees record `number`; its number may come back from a later add.
  void free(uint32_t number);
  // Room for `records` in all without growing the list of blocks.
  void reserve(size_t records);

  size_t size() const { return live_; }
  std::string_view key(uint32_t number) const { return at(number).key(); }
  std::string_view item_id(uint32_t number) const { return at(number).item_id(); }
  bool is_folder(uint32_t number) const { return at(number).is_folder; }
  RecordView record(uint32_t number) const {
    const Record& stored = at(number);
    return RecordView{stored.item_id(),     stored.revision_id(), stored.size_bytes,
                      stored.updated_at_ms, stored.is_folder,     stored.has_local_copy};
  }
  EntryView entry(uint32_t number) const { return EntryView{key(number), record(number)}; }
  // Where the record sits in its folder's listing: kept here for IndexMaps.
  uint32_t listing_position(uint32_t number) const { return at(number).listing_position; }
  void set_listing_position(uint32_t number, uint32_t position) { at(number).listing_position = position; }

  // Calls visit(number) for every stored record, in no order.
  template <typename F>
  void for_each(F&& visit) const {
    for (uint32_t number = 0; number < end_; ++number) {
      if (at(number).live) visit(number);
    }
  }

 private:
  // A stored record; a free one links to the next free one through
  // listing_position.
  struct Record {
    const char* text = nullptr;  // key, then item id, then revision id, in text_blocks_
    uint32_t key_size = 0;
    uint32_t item_id_size = 0;
    uint32_t revision_size = 0;
    uint32_t listing_position = 0;
    uint64_t size_bytes = 0;
    int64_t updated_at_ms = 0;
    bool is_folder = false;
    bool has_local_copy = false;
    bool live = false;

    size_t text_size() const { return size_t{key_size} + item_id_size + revision_size; }
    std::string_view key() const { return {text, key_size}; }
    std::string_view item_id() const { return {text + key_size, item_id_size}; }
    std::string_view revision_id() const { return {text + key_size + item_id_size, revision_size}; }
  };
  static constexpr uint32_t kBlockShift = 10;  // 1,024 records a block
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  Record& at(uint32_t number) { return blocks_[number >> kBlockShift][number & (kBlockSize - 1)]; }
  const Record& at(uint32_t number) const { return blocks_[number >> kBlockShift][number & (kBlockSize - 1)]; }
  // Fills `into` with `record` under `key`, the text stored first. On an
  // allocation failure (std::bad_alloc) `into` is untouched.
  void fill(Record& into, std::string_view key, const RecordView& record);
  // Room for `size` bytes of text; on an allocation failure (std::bad_alloc)
  // nothing changes.
  char* text_room(size_t size);
  // Counts `stored`'s text as no longer used, and packs the texts
  // into fresh blocks when the unused ones outweigh the rest.
  void drop_text(const Record& stored);
  void pack_texts();

  static constexpr size_t kTextBlockBytes = 64 * 1024;

  std::vector<std::unique_ptr<Record[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_free_ = nullptr;  // the unused rest of the last ordinary text block
  size_t text_left_ = 0;
  size_t text_live_ = 0;  // bytes of the live records' texts
  size_t text_dead_ = 0;  // bytes of replaced or freed records' texts
  uint32_t end_ = 0;              // numbers handed out so far
  uint32_t free_ = kNoRecord;     // the first free number below end_
  size_t live_ = 0;
};

}  // namespace quenzil::app
