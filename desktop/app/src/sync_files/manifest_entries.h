// The entries of the sync manifest by item key, held compactly: a folder of
// a hundred thousand files has as many entries, alive for the whole session.
// Each entry's texts (key, revision id, the hash as its 32 bytes or its
// text, and the stamp when it has one) sit one after the other in large
// shared blocks; a fixed 24-byte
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/sync_files/manifest_hash.h"

namespace quenzil::app {

// What a file looked like when its bytes were last known to be an entry's:
// while it looks the same, it was not written since, and need not be read
// to tell.
struct LocalStamp {
  uint64_t size = 0;
  int64_t modified_ns = 0;  // the last write, since the epoch
  uint64_t inode = 0;
  bool operator==(const LocalStamp&) const = default;
};

struct ManifestEntry {
  ManifestEntry() = default;
  ManifestEntry(std::string revision, ManifestHash hash, std::optional<LocalStamp> local = std::nullopt)
      : revision_id(std::move(revision)), sha256(std::move(hash)), stamp(local) {}

  std::string revision_id;
  ManifestHash sha256;  // base::sha256_hex of the content
  // None until the file was found holding these bytes at a settled time.
  std::optional<LocalStamp> stamp;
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
  void insert_or_assign(std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                        const std::optional<LocalStamp>& stamp = std::nullopt);
  // Drops the entry of `key`; false when there was none.
  bool erase(std::string_view key);

  // Hands every entry to `visit` in key order without building a
  // ManifestEntry: for writing the file out.
  using Visitor = std::function<bool(std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                                     const std::optional<LocalStamp>& stamp)>;
  // Stops at the first `visit` that returns false; false then.
  bool for_each_in_key_order(const Visitor& visit) const;
  // As for_each_in_key_order, in no particular order, without sorting the
  // keys first.
  bool for_each(const Visitor& visit) const;

  bool operator==(const ManifestEntries& other) const;
  void swap(ManifestEntries& other) noexcept;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kDeleted = UINT32_MAX - 1;  // a slot whose record went
  static constexpr uint32_t kDigestHash = UINT32_MAX;   // Record::hash_size of a 32-byte digest
  // In Record::revision_size: a stamp follows the hash.
  static constexpr uint32_t kStampFlag = 1u << 31;
  static constexpr size_t kStampBytes = 24;

  struct Record {
    const char* text = nullptr;  // key, revision id, hash, stamp; null for a free record
    uint32_t key_size = 0;
    uint32_t revision_size = 0;  // with kStampFlag when a stamp follows the hash
    uint32_t hash_size = 0;  // kDigestHash, or the size of the hash's other text
    uint32_t key_hash = 0;
  };
  static_assert(sizeof(Record) == 24);

  std::string_view key_of(const Record& record) const { return {record.text, record.key_size}; }
  static uint32_t revision_bytes(const Record& record) { return record.revision_size & ~kStampFlag; }
  std::string_view revision_of(const Record& record) const {
    return {record.text + record.key_size, revision_bytes(record)};
  }
  static size_t hash_bytes(const Record& record) { return record.hash_size == kDigestHash ? 32 : record.hash_size; }
  static size_t text_bytes(const Record& record) {
    return record.key_size + revision_bytes(record) + hash_bytes(record) +
           ((record.revision_size & kStampFlag) != 0 ? kStampBytes : 0);
  }
  ManifestHash hash_of(const Record& record) const;
  std::optional<LocalStamp> stamp_of(const Record& record) const;
  bool same_value(const Record& a, const Record& b) const;

  Record& record(uint32_t id) { return record_blocks_[id / kRecordsPerBlock][id % kRecordsPerBlock]; }
  const Record& record(uint32_t id) const { return record_blocks_[id / kRecordsPerBlock][id % kRecordsPerBlock]; }
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t find_slot(std::string_view key) const;  // the slot of `key`'s record, or kNoSlot
  uint32_t find_record(std::string_view key) const;
  uint32_t new_record();
  const char* store_texts(std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                          const std::optional<LocalStamp>& stamp, size_t* bytes);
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
