/*
 * Tests two helpers of the placeholder listing: windows_file_name, which reads the last name of a
 * path the way Windows does, and listing_entries, which turns index entries into placeholder
 * entries with sanitised names in a stable byte order.
 */
#include "app/src/ondemand/placeholder_entries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quenzil::app {
namespace {

// Both separators count. Trailing separators and a final "." are skipped, so "/Docs/." gives
// "Docs". A last component of "..", or no component at all, gives nothing.
TEST(WindowsFileName, TakesTheLastComponentAsWindowsReadsThePath) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"/Docs/a.txt", "a.txt"},
      {"\\Docs\\a.txt", "a.txt"},
      {"/Docs/Sub/", "Sub"},
      {"Docs\\Sub\\\\", "Sub"},
      {"/Docs/.", "Docs"},
      {"a", "a"},
      {"/Docs/..", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windows_file_name(c.path), c.want);
  }
}

TEST(ListingEntries, SortsByTheBytesOfTheSanitisedNamesAndKeepsTiesInOrder) {
  const auto item = [](const char* id) {
    IndexedItem out;
    out.item_id = id;
    out.revision_id = "r";
    return out;
  };
  // The ':' of "D/a:b" becomes '_', so it ties with "D/a_b", and the tie keeps input order: item
  // 2, then item 5. "B" sorts before every lowercase name, and the non-ASCII name sorts last, as
  // bytes compare.
  const std::vector<IndexEntry> children = {
      {"D/b", item("1")}, {"D/a:b", item("2")}, {"D/\xC3\xA9", item("3")},
      {"D/B", item("4")}, {"D/a_b", item("5")}, {"D/a", item("6")}, {"D/ab", item("7")},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& entry : listing_entries(children)) got.emplace_back(entry.name, entry.item_id);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"B", "4"}, {"a", "6"}, {"a_b", "2"}, {"a_b", "5"}, {"ab", "7"}, {"b", "1"}, {"\xC3\xA9", "3"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quenzil::app
