// The entries of the sync manifest by item key, held compactly: a folder of
// a hundred thousand files has as many entries, alive for the whole session.
// Each entry's texts (key, revision id, and the hash as its 32 bytes or its
// text) sit one after the other in large shared blocks; a fixed 24-byte
// record points at them, and an open-addressing table of record numbers
// finds a key. Reads like a std::map of key to ManifestEntry: iteration is in
// key order (exact byte order of the keys), an entry is handed out by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/sync_files/manifest_hash.h"

namespace quenzil::app {

struct ManifestEntry {
  std::string revision_id;
  ManifestHash sha256;  // base::sha256_hex of the content
  bool operator==(const ManifestEntry&) const = default;
};

class ManifestEntries {
 public:
  using value_type = std::pair<std::string_view, ManifestEntry>;
  class const_iterator;
  using iterator = const_iterator;

  ManifestEntries() = default;
  ManifestEntries(const ManifestEntries& other);
  ManifestEntries& operator=(const ManifestEntries& other);
  // A moved-from value is empty.
  ManifestEntries(ManifestEntries&& other) noexcept { swap(other); }
  ManifestEntries& operator=(ManifestEntries&& other) noexcept;
  ~ManifestEntries() = default;

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // Iteration is in key order; an iterator holds its own copy of that order,
  // and like any other it is invalid once the entries change.
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find_record(key) != kNone; }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The entry of `key`, which must be there (throws std::out_of_range as a
  // map would otherwise).
  ManifestEntry at(std::string_view key) const;

  // Inserts the entry, replacing one under the same key.
  void insert_or_assign(std::string_view key, std::string_view revision_id, const ManifestHash& sha256);
  // Drops the entry of `key`; false when there was none.
  bool erase(std::string_view key);

  // Hands every entry to `visit` in key order without building a
  // ManifestEntry: for writing the file out.
  using Visitor = std::function<bool(std::string_view key, std::string_view revision_id, const ManifestHash& sha256)>;
  // Stops at the first `visit` that returns false; false then.
  bool for_each_in_key_order(const Visitor& visit) const;

  bool operator==(const ManifestEntries& other) const;
  void swap(ManifestEntries& other) noexcept;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kDeleted = UINT32_MAX - 1;  // a slot whose record went
  static constexpr uint32_t kDigestHash = UINT32_MAX;   // Record::hash_size of a 32-byte digest

  struct Record {
    const char* text = nullptr;  // key, revision id, hash; null for a free record
    uint32_t key_size = 0;
    uint32_t revision_size = 0;
    uint32_t hash_size = 0;  // kDigestHash, or the size of the hash's other text
    uint32_t key_hash = 0;
  };
  static_assert(sizeof(Record) == 24);

  std::string_view key_of(const Record& record) const { return {record.text, record.key_size}; }
  std::string_view revision_of(const Record& record) const {
    return {record.text + record.key_size, record.revision_size};
  }
  static size_t text_bytes(const Record& record) {
    return record.key_size + record.revision_size + (record.hash_size == kDigestHash ? 32 : record.hash_size);
  }
  ManifestHash hash_of(const Record& record) const;
  bool same_value(const Record& a, const Record& b) const;

  Record& record(uint32_t id) { return record_blocks_[id / kRecordsPerBlock][id % kRecordsPerBlock]; }
  const Record& record(uint32_t id) const { return record_blocks_[id / kRecordsPerBlock][id % kRecordsPerBlock]; }
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t find_slot(std::string_view key) const;  // the slot of `key`'s record, or kNoSlot
  uint32_t find_record(std::string_view key) const;
  uint32_t new_record();
  const char* store_texts(std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                          size_t* bytes);
  void grow_slots();
  void place_in_slots(uint32_t id);
  std::shared_ptr<const std::vector<uint32_t>> key_order() const;
  void compact_when_wasteful();

  static constexpr size_t kRecordsPerBlock = 4096;
  static constexpr size_t kTextBlockBytes = 64 * 1024;

  std::vector<std::unique_ptr<Record[]>> record_blocks_;
  uint32_t records_ = 0;            // records handed out, free or not
  std::vector<uint32_t> free_ids_;  // records free for reuse
  std::vector<uint32_t> slots_;     // record ids, kNone or kDeleted; size a power of two
  size_t live_ = 0;
  size_t deleted_slots_ = 0;
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_free_ = nullptr;  // the unused rest of the last ordinary block
  size_t text_left_ = 0;
  size_t text_live_ = 0;  // bytes of live entries' texts
  size_t text_dead_ = 0;  // bytes of replaced or dropped entries' texts

  friend class const_iterator;

 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ManifestEntries::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type value;
      const value_type* operator->() const { return &value; }
    };

    const_iterator() = default;
    value_type operator*() const;
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return id_ == other.id_; }

   private:
    friend class ManifestEntries;
    const_iterator(const ManifestEntries* owner, std::shared_ptr<const std::vector<uint32_t>> order, size_t at,
                   uint32_t id)
        : owner_(owner), order_(std::move(order)), at_(at), id_(id) {}

    const ManifestEntries* owner_ = nullptr;
    std::shared_ptr<const std::vector<uint32_t>> order_;  // null for find()'s
    size_t at_ = 0;
    uint32_t id_ = kNone;
  };
};

}  // namespace quenzil::app
