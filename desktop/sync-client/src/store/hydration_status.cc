/*
 * Converts HydrationStatus to its database and state-file words and back. kDbWords is indexed by
 * the enum's numeric value, so its order must match the numbering 0 to 8. The state-file words
 * reuse it for every status but two.
 */
#include "sync-client/src/store/hydration_status.h"

#include <array>

namespace quenzil::store {
namespace {

constexpr std::array<std::string_view, 9> kDbWords = {
    "placeholder", "partial", "hydrating", "hydrated", "pinned",
    "dirty",       "uploading", "conflict", "error",
};

}  // namespace

// Needs one of the nine enumerators, because the value is the array index; for example Pinned (4)
// gives "pinned".
std::string_view hydration_db_word(HydrationStatus status) {
  return kDbWords[static_cast<size_t>(status)];
}

std::string_view hydration_json_word(HydrationStatus status) {
  switch (status) {
    case HydrationStatus::Placeholder: return "cloud";
    case HydrationStatus::Hydrated: return "full";
    default: return hydration_db_word(status);
  }
}

// Matches exactly and case-sensitively. Of the state-file words only "cloud" is read, so "full"
// falls through to Hydrated like any unknown text.
HydrationStatus parse_hydration_status(std::string_view text) {
  for (size_t i = 0; i < kDbWords.size(); ++i) {
    if (kDbWords[i] == text) return static_cast<HydrationStatus>(i);
  }
  if (text == "cloud") return HydrationStatus::Placeholder;
  return HydrationStatus::Hydrated;
}

bool holds_local_content(HydrationStatus status) {
  switch (status) {
    case HydrationStatus::Partial:
    case HydrationStatus::Hydrated:
    case HydrationStatus::Pinned:
    case HydrationStatus::Dirty:
    case HydrationStatus::Uploading: return true;
    default: return false;
  }
}

}  // namespace quenzil::store
