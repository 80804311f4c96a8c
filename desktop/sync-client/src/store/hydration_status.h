// The state of an item's local content, with its two word sets: the
// database's and the state file's (they differ for placeholder and hydrated).
#pragma once

#include <cstdint>
#include <string_view>

namespace quenzil::store {

enum class HydrationStatus : uint8_t {
  Placeholder = 0,
  Partial = 1,
  Hydrating = 2,
  Hydrated = 3,
  Pinned = 4,
  Dirty = 5,
  Uploading = 6,
  Conflict = 7,
  Error = 8,
};

// "placeholder", "partial", ... "error".
std::string_view hydration_db_word(HydrationStatus status);
// As the database word, but "cloud" for Placeholder and "full" for Hydrated.
std::string_view hydration_json_word(HydrationStatus status);
// Reads a database word (or "cloud"); any other text reads as Hydrated.
HydrationStatus parse_hydration_status(std::string_view text);

// Whether the status says the item's bytes are on the disk: partial,
// hydrated, pinned, dirty or uploading.
bool holds_local_content(HydrationStatus status);

}  // namespace quenzil::store
