// An open-addressing hash table of 32-bit record numbers: the item index's
// lookups by key and by item id. The table keeps no keys: a slot holds a
// record number and 32 bits of its key's hash, and the caller says which
// record matches, so several records may share a key and the table costs
// 8 bytes a slot and no allocation per record. Linear probing; an erase
// shifts the rest of its run back, so no tombstones build up. A slot is
// found from the hash by multiply-shift, so any number of slots works and a
// reserve takes exactly what it needs. Not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quenzil::app {

// The 32 bits of a text's hash that the tables keep.
inline uint32_t text_hash32(std::string_view text) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(text));
}

class RecordTable {
 public:
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  size_t size() const { return used_; }
  // Room for `records` in all without growing. On an allocation failure
  // (std::bad_alloc) the table is as it was.
  void reserve(size_t records);
  // Adds `record` (never kNoRecord) under `hash`; no check for one already
  // there. Grows first when it must; on an allocation failure
  // (std::bad_alloc) the table is as it was.
  void insert(uint32_t hash, uint32_t record);
  // Removes `record` from under `hash`; false when it is not there.
  bool erase(uint32_t hash, uint32_t record);

  // The first record under `hash` for which matches(record) holds (which,
  // when several do, is unspecified), or kNoRecord.
  template <typename Match>
  uint32_t find(uint32_t hash, Match&& matches) const {
    uint32_t found = kNoRecord;
    probe(hash, [&](uint32_t record) {
      if (!matches(record)) return true;
      found = record;
      return false;
    });
    return found;
  }

  // Calls visit(record) for every record under `hash` (and perhaps a few
  // under another key with the same 32 bits: the caller checks the key).
  template <typename Visit>
  void for_each_under(uint32_t hash, Visit&& visit) const {
    probe(hash, [&](uint32_t record) {
      visit(record);
      return true;
    });
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t record = kNoRecord;
  };

  size_t home_of(uint32_t hash) const { return (static_cast<uint64_t>(hash) * slots_.size()) >> 32; }
  size_t next(size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }
  // Calls step(record) for each record under `hash` in probe order while it
  // answers true.
  template <typename Step>
  void probe(uint32_t hash, Step&& step) const {
    if (slots_.empty()) return;
    for (size_t slot = home_of(hash); slots_[slot].record != kNoRecord; slot = next(slot)) {
      if (slots_[slot].hash == hash && !step(slots_[slot].record)) return;
    }
  }
  void place(Slot slot);
  void rehash(size_t slot_count);

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace quenzil::app
