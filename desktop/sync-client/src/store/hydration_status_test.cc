/*
 * Checks that parsing accepts only exact database words plus "cloud", that every other text reads
 * as Hydrated, and that the two word sets differ just for Placeholder and Hydrated.
 */
#include "sync-client/src/store/hydration_status.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::store {
namespace {

// "full" reads as Hydrated only through the fallback; a trailing space or a capital letter makes
// no match.
TEST(ParseHydrationStatus, ReadsDatabaseWordsAndCloudElseHydrated) {
  struct Case { std::string_view text; HydrationStatus want; };
  const Case cases[] = {
      {"placeholder", HydrationStatus::Placeholder},
      {"cloud", HydrationStatus::Placeholder},
      {"partial", HydrationStatus::Partial},
      {"pinned", HydrationStatus::Pinned},
      {"error", HydrationStatus::Error},
      {"full", HydrationStatus::Hydrated},
      {"", HydrationStatus::Hydrated},
      {"Error", HydrationStatus::Hydrated},
      {"pinned ", HydrationStatus::Hydrated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_hydration_status(c.text), c.want);
  }
}

TEST(HydrationWords, OnlyPlaceholderAndHydratedDifferBetweenTheTwoSets) {
  // The range 0 to 8 covers every enumerator, so this round trip guards the order of kDbWords
  // against the enum's numbering.
  for (int i = 0; i <= 8; ++i) {
    const auto status = static_cast<HydrationStatus>(i);
    // Every database word reads back as its own status.
    EXPECT_EQ(parse_hydration_status(hydration_db_word(status)), status);
    const bool differs = hydration_db_word(status) != hydration_json_word(status);
    EXPECT_EQ(differs, status == HydrationStatus::Placeholder || status == HydrationStatus::Hydrated);
  }
  EXPECT_EQ(hydration_json_word(HydrationStatus::Placeholder), "cloud");
  EXPECT_EQ(hydration_json_word(HydrationStatus::Hydrated), "full");
}

}  // namespace
}  // namespace quenzil::store
