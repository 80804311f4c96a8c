// The growth rule of the store's open-addressing tables (the item path
// index, the saved item rows): they start small and double past 13/16 full,
// so runs stay short and one slot in five is spare.
#pragma once

#include <cstddef>

namespace quenzil::store {

inline constexpr std::size_t kFirstTableSlots = 16;

inline bool table_too_full(std::size_t used, std::size_t slots) { return used * 16 > slots * 13; }

}  // namespace quenzil::store
