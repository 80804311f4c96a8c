// What a store's snapshot image keeps of the items table: for each row, its
// item id and the digest of what it holds. A save looks up the rows of the
// entries it changed and folds its writes back in, so lookups, inserts and
// removals cost the same in a table of ten rows as of a hundred thousand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzil::store {

// The first 16 bytes of the SHA-256 of every field a save writes for an
// item row (snapshot_image.h).
using ItemRowDigest = std::array<uint8_t, 16>;

class SavedItemRows {
 public:
  // True when a row with `id` is held.
  bool contains(std::string_view id) const { return find(id) != kNone; }
  // True when the row with `id` is held and known to hold what `digest`
  // stands for.
  bool matches(std::string_view id, const ItemRowDigest& digest) const { return compare(id, digest) == Match::Same; }
  enum class Match : uint8_t { Absent, Differs, Same };
  // Whether the row with `id` is held, and if so whether it holds what
  // `digest` stands for.
  Match compare(std::string_view id, const ItemRowDigest& digest) const;
  // Records the row with `id`: its digest, or absent for a row that a save
  // of its entry would write otherwise.
  void insert_or_assign(std::string_view id, const std::optional<ItemRowDigest>& digest);
  void erase(std::string_view id);
  std::size_t size() const { return used_; }

  // Calls `visit` with the id of every row held, in no particular order.
  template <typename Visit>
  void for_each_id(Visit&& visit) const {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (kinds_[slot] != Kind::Free) visit(id_at(slot));
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  enum class Kind : uint8_t { Free, Digest, NoDigest };
  struct Slot {
    uint32_t offset = 0;  // of the id in ids_
    uint32_t length = 0;
    ItemRowDigest digest{};
  };

  std::size_t find(std::string_view id) const;
  std::string_view id_at(std::size_t slot) const { return {ids_.data() + slots_[slot].offset, slots_[slot].length}; }
  std::size_t home(std::string_view id) const;
  // Puts `row` in the first free slot of its run (there is always one).
  std::size_t place(const Slot& row, Kind kind);
  void grow();
  // Appends `id` to ids_, which grows by an eighth at a time: a table of a
  // hundred thousand rows holds about a megabyte of ids, which growth by
  // doubling would leave up to half unused for the whole session.
  void append_id(std::string_view id);
  void compact_ids();

  // Open addressing with linear probing over a power-of-two number of
  // slots (none until the first insert); a removal shifts the rest of its
  // run back, so no slot is ever left marked as removed. Each slot is 24
  // bytes and a kind byte, where a node of an ordered map would cost about
  // a hundred.
  std::vector<Slot> slots_;
  std::vector<Kind> kinds_;
  // Every id back to back, without separators (32-bit offsets: under 4 GiB
  // of ids in all). A removed row's id stays until the removed bytes
  // outweigh the rest; then the ids are packed again.
  std::string ids_;
  std::size_t removed_bytes_ = 0;
  std::size_t used_ = 0;
};

}  // namespace quenzil::store
