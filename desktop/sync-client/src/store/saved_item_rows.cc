#include "sync-client/src/store/saved_item_rows.h"

#include <functional>

#include "sync-client/src/store/slot_tables.h"

namespace quenzil::store {
namespace {

// Removed ids are packed away once they are over half of the bytes kept and
// not trifling: each packing costs at most twice the bytes removed since
// the last one.
bool worth_packing(std::size_t removed, std::size_t kept) { return removed > 4096 && removed * 2 > kept; }

}  // namespace

std::size_t SavedItemRows::home(std::string_view id) const {
  return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
}

std::size_t SavedItemRows::find(std::string_view id) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = home(id); kinds_[slot] != Kind::Free; slot = (slot + 1) & mask) {
    if (id_at(slot) == id) return slot;
  }
  return kNone;
}

SavedItemRows::Match SavedItemRows::compare(std::string_view id, const ItemRowDigest& digest) const {
  const std::size_t slot = find(id);
  if (slot == kNone) return Match::Absent;
  return kinds_[slot] == Kind::Digest && slots_[slot].digest == digest ? Match::Same : Match::Differs;
}

std::size_t SavedItemRows::place(const Slot& row, Kind kind) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = home({ids_.data() + row.offset, row.length});
  while (kinds_[slot] != Kind::Free) slot = (slot + 1) & mask;
  slots_[slot] = row;
  kinds_[slot] = kind;
  return slot;
}

void SavedItemRows::grow() {
  std::vector<Slot> old_slots = std::move(slots_);
  std::vector<Kind> old_kinds = std::move(kinds_);
  const std::size_t count = old_slots.empty() ? kFirstTableSlots : old_slots.size() * 2;
  slots_.assign(count, Slot{});
  kinds_.assign(count, Kind::Free);
  for (std::size_t slot = 0; slot < old_slots.size(); ++slot) {
    if (old_kinds[slot] != Kind::Free) place(old_slots[slot], old_kinds[slot]);
  }
}

void SavedItemRows::insert_or_assign(std::string_view id, const std::optional<ItemRowDigest>& digest) {
  std::size_t slot = find(id);
  if (slot == kNone) {
    if (table_too_full(used_ + 1, slots_.size())) grow();
    Slot row;
    row.offset = static_cast<uint32_t>(ids_.size());
    row.length = static_cast<uint32_t>(id.size());
    append_id(id);
    slot = place(row, Kind::NoDigest);
    ++used_;
  }
  kinds_[slot] = digest ? Kind::Digest : Kind::NoDigest;
  slots_[slot].digest = digest.value_or(ItemRowDigest{});
}

void SavedItemRows::append_id(std::string_view id) {
  if (ids_.size() + id.size() > ids_.capacity()) {
    // A reserve on the string itself would at least double it.
    std::string grown;
    grown.reserve(ids_.size() + ids_.size() / 8 + id.size() + 256);
    grown.append(ids_);
    ids_ = std::move(grown);
  }
  ids_.append(id);
}

void SavedItemRows::erase(std::string_view id) {
  std::size_t hole = find(id);
  if (hole == kNone) return;
  removed_bytes_ += slots_[hole].length;
  --used_;
  // Every later row of the run whose first slot is not between the hole and
  // itself moves back into the hole, so that lookups, which stop at the
  // first free slot, still reach it.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = (hole + 1) & mask; kinds_[slot] != Kind::Free; slot = (slot + 1) & mask) {
    if (((slot - home(id_at(slot))) & mask) >= ((slot - hole) & mask)) {
      slots_[hole] = slots_[slot];
      kinds_[hole] = kinds_[slot];
      hole = slot;
    }
  }
  kinds_[hole] = Kind::Free;
  if (worth_packing(removed_bytes_, ids_.size() - removed_bytes_)) compact_ids();
}

void SavedItemRows::compact_ids() {
  std::string packed;
  packed.reserve(ids_.size() - removed_bytes_);
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (kinds_[slot] == Kind::Free) continue;
    const std::string_view id = id_at(slot);
    slots_[slot].offset = static_cast<uint32_t>(packed.size());
    packed.append(id);
  }
  ids_ = std::move(packed);
  removed_bytes_ = 0;
}

}  // namespace quenzil::store
