/*
 * A map from key to manifest entry (revision id, hash, optional local stamp) stored compactly.
 * Each entry is a fixed Record, kept in blocks that never move. A Record points at its texts,
 * packed back to back (key, revision, hash, then 24 stamp bytes) in shared text blocks. An
 * open-addressing table of record ids with linear probing finds keys. Erased ids go to a free list
 * and leave tombstones. Replaced or erased texts are only counted as dead, and are reclaimed when
 * the whole map is rebuilt by copying. A record whose text is null is free.
 */
#include "app/src/sync_files/manifest_entries.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quenzil::app {
namespace {

// A non-null pointer for an entry whose texts total zero bytes, since a null text marks a free
// record.
constexpr char kNoText[1] = "";  // the texts of an entry whose texts are all empty

uint32_t hash_key(std::string_view key) {
  const size_t hash = std::hash<std::string_view>{}(key);
  // Folds the high half of the hash into the low half, so both halves affect the 32-bit hash
  // stored per record and used to pick the first slot.
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The smallest table that holds `entries` at most half full.
size_t slots_for(size_t entries) {
  size_t slots = 16;
  while ((entries + 1) * 2 > slots) slots *= 2;
  return slots;
}

}  // namespace

// Rebuilds rather than copies blocks: only live records are reinserted, in id order, into fresh
// text blocks, which drops dead text and tombstones. Compaction relies on this. Sizing the table
// first means no insert here has to grow it. An empty source leaves the table empty.
ManifestEntries::ManifestEntries(const ManifestEntries& other) {
  if (other.live_ == 0) return;
  slots_.assign(slots_for(other.live_), kNone);
  for (uint32_t id = 0; id < other.records_; ++id) {
    const Record& from = other.record(id);
    if (from.text != nullptr) {
      insert_or_assign(other.key_of(from), other.revision_of(from), other.hash_of(from), other.stamp_of(from));
    }
  }
}

ManifestEntries& ManifestEntries::operator=(const ManifestEntries& other) {
  // Copy-and-swap: if building the copy throws, this object is left unchanged.
  if (this != &other) {
    ManifestEntries copy(other);
    swap(copy);
  }
  return *this;
}

ManifestEntries& ManifestEntries::operator=(ManifestEntries&& other) noexcept {
  // Swapping with the temporary frees the old contents when `moved` goes out of scope.
  ManifestEntries moved(std::move(other));
  swap(moved);
  return *this;
}

// Copy assignment, move assignment and compaction all go through swap, so a field added to the
// class must be swapped here too.
void ManifestEntries::swap(ManifestEntries& other) noexcept {
  std::swap(record_blocks_, other.record_blocks_);
  std::swap(records_, other.records_);
  std::swap(free_ids_, other.free_ids_);
  std::swap(slots_, other.slots_);
  std::swap(live_, other.live_);
  std::swap(deleted_slots_, other.deleted_slots_);
  std::swap(text_blocks_, other.text_blocks_);
  std::swap(text_free_, other.text_free_);
  std::swap(text_left_, other.text_left_);
  std::swap(text_live_, other.text_live_);
  std::swap(text_dead_, other.text_dead_);
}

ManifestHash ManifestEntries::hash_of(const Record& record) const {
  // The hash follows the key and the revision. A hash_size of kDigestHash means
  // kManifestDigestBytes of raw digest; any other value is the length of a hash text.
  const char* hash = record.text + record.key_size + revision_bytes(record);
  if (record.hash_size != kDigestHash) return ManifestHash(std::string_view(hash, record.hash_size));
  std::array<uint8_t, kManifestDigestBytes> digest;
  std::memcpy(digest.data(), hash, kManifestDigestBytes);
  return ManifestHash::from_digest(digest);
}

std::optional<LocalStamp> ManifestEntries::stamp_of(const Record& record) const {
  // Whether a stamp is present is a flag bit kept in revision_size. The three 8-byte fields are
  // copied bytewise because the packed text has no alignment.
  if ((record.revision_size & kStampFlag) == 0) return std::nullopt;
  const char* at = record.text + record.key_size + revision_bytes(record) + hash_bytes(record);
  LocalStamp stamp;
  std::memcpy(&stamp.size, at, 8);
  std::memcpy(&stamp.modified_ns, at + 8, 8);
  std::memcpy(&stamp.inode, at + 16, 8);
  return stamp;
}

bool ManifestEntries::same_value(const Record& a, const Record& b) const {
  // The flag is compared with the revision's size: the rest is then as long.
  if (a.hash_size != b.hash_size || a.revision_size != b.revision_size || revision_of(a) != revision_of(b)) {
    return false;
  }
  // The keys are already known to match, so only the hash and stamp bytes after the revision are
  // compared.
  const size_t skip = a.key_size + revision_bytes(a);
  return std::memcmp(a.text + skip, b.text + b.key_size + revision_bytes(b), text_bytes(a) - skip) == 0;
}

size_t ManifestEntries::find_slot(std::string_view key) const {
  if (slots_.empty()) return kNoSlot;
  const uint32_t hash = hash_key(key);
  const size_t mask = slots_.size() - 1;
  // The mask works because the slot count is a power of two. Tombstones are probed past and an
  // empty slot ends the search. The loop ends because growth keeps occupied slots at three
  // quarters or fewer. key_hash is checked before the key text to avoid most string compares.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t id = slots_[at];
    if (id == kNone) return kNoSlot;
    if (id == kDeleted) continue;
    const Record& found = record(id);
    if (found.key_hash == hash && key_of(found) == key) return at;
  }
}

uint32_t ManifestEntries::find_record(std::string_view key) const {
  const size_t slot = find_slot(key);
  return slot == kNoSlot ? kNone : slots_[slot];
}

uint32_t ManifestEntries::new_record() {
  if (!free_ids_.empty()) {
    const uint32_t id = free_ids_.back();
    free_ids_.pop_back();
    return id;
  }
  // A new block opens each time records_ reaches a multiple of kRecordsPerBlock. Existing Records
  // stay where they are, so references to them survive the push.
  if (records_ % kRecordsPerBlock == 0) record_blocks_.push_back(std::make_unique<Record[]>(kRecordsPerBlock));
  return records_++;
}

const char* ManifestEntries::store_texts(std::string_view key, std::string_view revision_id,
                                         const ManifestHash& sha256, const std::optional<LocalStamp>& stamp,
                                         size_t* bytes) {
  const std::string_view other_hash = sha256.other_text();
  const size_t hash_size = sha256.digest() != nullptr ? kManifestDigestBytes : other_hash.size();
  *bytes = key.size() + revision_id.size() + hash_size + (stamp ? kStampBytes : 0);
  if (*bytes == 0) return kNoText;
  char* text;
  if (*bytes > kTextBlockBytes / 4) {
    // A text this long gets a block of its own, and the shared one goes on.
    text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(*bytes));
    text = text_blocks_.back().get();
  } else {
    // The unused tail of the current block is abandoned and is not counted as dead text.
    if (*bytes > text_left_) {
      text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockBytes));
      text_free_ = text_blocks_.back().get();
      text_left_ = kTextBlockBytes;
    }
    text = text_free_;
    text_free_ += *bytes;
    text_left_ -= *bytes;
  }
  char* out = std::copy(key.begin(), key.end(), text);
  out = std::copy(revision_id.begin(), revision_id.end(), out);
  if (const auto* digest = sha256.digest()) {
    out = std::copy(digest->begin(), digest->end(), out);
  } else {
    out = std::copy(other_hash.begin(), other_hash.end(), out);
  }
  if (stamp) {
    std::memcpy(out, &stamp->size, 8);
    std::memcpy(out + 8, &stamp->modified_ns, 8);
    std::memcpy(out + 16, &stamp->inode, 8);
  }
  return text;
}

// Takes the first empty or tombstoned slot on the probe path. It expects the key not to be in the
// table yet.
void ManifestEntries::place_in_slots(uint32_t id) {
  const size_t mask = slots_.size() - 1;
  for (size_t at = record(id).key_hash & mask;; at = (at + 1) & mask) {
    if (slots_[at] == kNone || slots_[at] == kDeleted) {
      if (slots_[at] == kDeleted) --deleted_slots_;
      slots_[at] = id;
      return;
    }
  }
}

void ManifestEntries::grow_slots() {
  // Sized for one more live entry, with all tombstones dropped. Only slots move; records and texts
  // stay put.
  slots_.assign(slots_for(live_ + 1), kNone);
  slots_.shrink_to_fit();
  deleted_slots_ = 0;
  for (uint32_t id = 0; id < records_; ++id) {
    if (record(id).text != nullptr) place_in_slots(id);
  }
}

void ManifestEntries::insert_or_assign(std::string_view key, std::string_view revision_id,
                                       const ManifestHash& sha256, const std::optional<LocalStamp>& stamp) {
  const uint32_t hash_size = sha256.digest() != nullptr ? kDigestHash : static_cast<uint32_t>(sha256.other_text().size());
  const uint32_t revision_size = static_cast<uint32_t>(revision_id.size()) | (stamp ? kStampFlag : 0);
  size_t bytes = 0;
  if (const uint32_t id = find_record(key); id != kNone) {
    // The old texts stay where they are until a compaction: `key` may be
    // one of them.
    const char* text = store_texts(key, revision_id, sha256, stamp, &bytes);
    Record& replaced = record(id);
    const size_t old_bytes = text_bytes(replaced);
    text_dead_ += old_bytes;
    text_live_ = text_live_ - old_bytes + bytes;
    replaced.text = text;
    replaced.revision_size = revision_size;
    replaced.hash_size = hash_size;
    compact_when_wasteful();
    return;
  }
  // Grows before the new slot is taken. With 16 slots, 12 occupied slots still fit ((11+1)*4 =
  // 48), but a 13th insert grows the table.
  if ((live_ + deleted_slots_ + 1) * 4 > slots_.size() * 3) grow_slots();
  const char* text = store_texts(key, revision_id, sha256, stamp, &bytes);
  const uint32_t id = new_record();
  record(id) = Record{.text = text,
                      .key_size = static_cast<uint32_t>(key.size()),
                      .revision_size = revision_size,
                      .hash_size = hash_size,
                      .key_hash = hash_key(key)};
  place_in_slots(id);
  ++live_;
  text_live_ += bytes;
}

bool ManifestEntries::erase(std::string_view key) {
  const size_t slot = find_slot(key);
  if (slot == kNoSlot) return false;
  const uint32_t id = slots_[slot];
  Record& found = record(id);
  const size_t bytes = text_bytes(found);
  text_live_ -= bytes;
  text_dead_ += bytes;
  // Clearing the Record nulls its text, which marks it free for new_record. The slot becomes a
  // tombstone rather than empty, so probes for keys placed past it still reach them.
  found = Record{};
  free_ids_.push_back(id);
  slots_[slot] = kDeleted;
  ++deleted_slots_;
  --live_;
  if (live_ == 0) {
    *this = ManifestEntries();
  } else {
    compact_when_wasteful();
  }
  return true;
}

void ManifestEntries::compact_when_wasteful() {
  // Rewritten whole once most of the text is of entries gone: each rewrite
  // follows at least as many bytes of changes as it copies.
  if (text_dead_ > text_live_ && text_dead_ > 4 * kTextBlockBytes) {
    // The copy constructor keeps only live texts, so the swap discards the dead ones.
    ManifestEntries compact(*this);
    swap(compact);
  }
}

std::shared_ptr<const std::vector<uint32_t>> ManifestEntries::key_order() const {
  // Built afresh, and sorted in O(n log n), on each call. It is shared so an iterator can hold the
  // order it walks.
  auto order = std::make_shared<std::vector<uint32_t>>();
  order->reserve(live_);
  for (uint32_t id = 0; id < records_; ++id) {
    if (record(id).text != nullptr) order->push_back(id);
  }
  std::sort(order->begin(), order->end(),
            [this](uint32_t a, uint32_t b) { return key_of(record(a)) < key_of(record(b)); });
  return order;
}

ManifestEntries::const_iterator ManifestEntries::begin() const {
  if (live_ == 0) return end();
  auto order = key_order();
  const uint32_t first = order->front();
  return const_iterator(this, std::move(order), 0, first);
}

// end has no order and the id kNone. An iterator from find has no order either, so advancing it
// goes straight to end.
ManifestEntries::const_iterator ManifestEntries::end() const { return const_iterator(this, nullptr, 0, kNone); }

ManifestEntries::const_iterator ManifestEntries::find(std::string_view key) const {
  return const_iterator(this, nullptr, 0, find_record(key));
}

ManifestEntry ManifestEntries::at(std::string_view key) const {
  const uint32_t id = find_record(key);
  // Throws like std::map::at when the key is absent.
  if (id == kNone) throw std::out_of_range("no manifest entry for the key");
  const Record& found = record(id);
  return ManifestEntry{std::string(revision_of(found)), hash_of(found), stamp_of(found)};
}

bool ManifestEntries::for_each_in_key_order(const Visitor& visit) const {
  if (live_ == 0) return true;
  const auto order = key_order();
  for (const uint32_t id : *order) {
    const Record& entry = record(id);
    if (!visit(key_of(entry), revision_of(entry), hash_of(entry), stamp_of(entry))) return false;
  }
  return true;
}

bool ManifestEntries::for_each(const Visitor& visit) const {
  // Visits in record id order, which is not key order because erased ids are reused. A visitor
  // returning false stops the walk, and the result is then false.
  for (uint32_t id = 0; id < records_; ++id) {
    const Record& entry = record(id);
    if (entry.text == nullptr) continue;
    if (!visit(key_of(entry), revision_of(entry), hash_of(entry), stamp_of(entry))) return false;
  }
  return true;
}

// Compares contents only: the same live count, and every key of this map present in the other with
// the same value. Layout, insertion order and dead text are ignored.
bool ManifestEntries::operator==(const ManifestEntries& other) const {
  if (live_ != other.live_) return false;
  for (uint32_t id = 0; id < records_; ++id) {
    const Record& mine = record(id);
    if (mine.text == nullptr) continue;
    const uint32_t theirs = other.find_record(key_of(mine));
    if (theirs == kNone || !other.same_value(other.record(theirs), mine)) return false;
  }
  return true;
}

ManifestEntries::value_type ManifestEntries::const_iterator::operator*() const {
  const Record& entry = owner_->record(id_);
  return {owner_->key_of(entry),
          ManifestEntry{std::string(owner_->revision_of(entry)), owner_->hash_of(entry), owner_->stamp_of(entry)}};
}

ManifestEntries::const_iterator& ManifestEntries::const_iterator::operator++() {
  // Past the last key in the order, or with no order at all, the iterator becomes end.
  if (order_ == nullptr || ++at_ >= order_->size()) {
    id_ = kNone;
  } else {
    id_ = (*order_)[at_];
  }
  return *this;
}

}  // namespace quenzil::app
