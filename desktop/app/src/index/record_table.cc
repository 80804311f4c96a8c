#include "app/src/index/record_table.h"

#include <algorithm>

namespace quenzil::app {
namespace {

// At most three slots in four are used: linear probing's runs stay short.
size_t slots_for(size_t records) { return records + records / 3 + 1; }

}  // namespace

void RecordTable::reserve(size_t records) {
  const size_t wanted = slots_for(std::max(records, used_));
  if (wanted > slots_.size()) rehash(wanted);
}

void RecordTable::insert(uint32_t hash, uint32_t record) {
  if (slots_for(used_ + 1) > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
  place(Slot{hash, record});
  ++used_;
}

bool RecordTable::erase(uint32_t hash, uint32_t record) {
  if (slots_.empty()) return false;
  size_t hole = home_of(hash);
  while (slots_[hole].record != record || slots_[hole].hash != hash) {
    if (slots_[hole].record == kNoRecord) return false;
    hole = next(hole);
  }
  // Each later slot of the run whose home is not after the hole (going
  // round) moves into it, and leaves a hole of its own.
  const size_t count = slots_.size();
  const auto distance = [count](size_t from, size_t to) { return to >= from ? to - from : to + count - from; };
  for (size_t slot = next(hole); slots_[slot].record != kNoRecord; slot = next(slot)) {
    if (distance(home_of(slots_[slot].hash), slot) >= distance(hole, slot)) {
      slots_[hole] = slots_[slot];
      hole = slot;
    }
  }
  slots_[hole] = Slot{};
  --used_;
  return true;
}

void RecordTable::place(Slot slot) {
  size_t at = home_of(slot.hash);
  while (slots_[at].record != kNoRecord) at = next(at);
  slots_[at] = slot;
}

void RecordTable::rehash(size_t slot_count) {
  std::vector<Slot> old(slot_count);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.record != kNoRecord) place(slot);
  }
}

}  // namespace quenzil::app
