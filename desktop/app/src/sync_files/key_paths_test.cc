/*
 * Table-driven tests for the key and path helpers, each run against a fixed root so results
 * compare as plain paths or texts. Every loop wraps its case in SCOPED_TRACE, so a failure names
 * the input that caused it. No test touches the disk or shares state with another.
 */
#include "app/src/sync_files/key_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(RelativeKey, StripsTheRootByWholeComponents) {
  struct Case { fs::path path; std::optional<std::string> want; };
  // Trailing, doubled and "." separators all reduce to the same key. "SyncOther" shares the root's
  // text but not its last component, so it gets nothing. The invalid byte comes back as the
  // replacement character's UTF-8 bytes.
  const Case cases[] = {
      {"/home/u/Sync", ""},
      {"/home/u/Sync/", ""},
      {"/home/u/Sync/Docs/a.txt", "Docs/a.txt"},
      {"/home/u//Sync/./Docs//a.txt", "Docs/a.txt"},
      {"/home/u/SyncOther/a.txt", std::nullopt},
      {"/home/u", std::nullopt},
      {"/elsewhere/a.txt", std::nullopt},
      // A backslash is an ordinary byte of a name here, but keys never hold one.
      {"/home/u/Sync/odd\\name.txt", "odd/name.txt"},
      {"/home/u/Sync/bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    EXPECT_EQ(relative_key("/home/u/Sync", c.path), c.want);
  }
}

TEST(IsSafeRelativePath, RefusesDotComponentsColonsAndBackslashes) {
  // Empty pieces pass, and so do names that merely contain dots: only a whole piece of "." or ".."
  // is refused.
  for (const std::string_view key : {"a/b.txt", "", "/a", "a//b", "a/b/", "a.b/..c/c..", "..."}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(is_safe_relative_path(key));
  }
  // Any colon or backslash fails, even in the middle of a name, and a leading "/" does not excuse
  // a ".." piece.
  for (const std::string_view key :
       {"a/../b", "./a", "..", ".", "a/.", "C:/x", "a/b:c", "a\\b", "\\a", "/../etc/passwd"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_FALSE(is_safe_relative_path(key));
  }
}

TEST(LocalPathForKey, DropsEveryLeadingSeparatorAndJoinsTheRest) {
  const fs::path root = "/data/Sync";
  EXPECT_EQ(local_path_for_key(root, "Docs/a.txt"), fs::path("/data/Sync/Docs/a.txt"));
  EXPECT_EQ(local_path_for_key(root, "//\\/Docs/a.txt"), local_path_for_key(root, "Docs/a.txt"));
  EXPECT_EQ(local_path_for_key("/data/Sync/", "a"), fs::path("/data/Sync/a"));
  // An empty key yields the root followed by a separator.
  EXPECT_EQ(local_path_for_key(root, ""), fs::path("/data/Sync/"));
}

TEST(CheckedLocalPathForKey, RefusesKeysThatLeaveOrNameTheSyncFolder) {
  const fs::path root = "/data/Sync";
  auto good = checked_local_path_for_key(root, "/Docs/a.txt");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(*good, fs::path("/data/Sync/Docs/a.txt"));
  // Keys that name the root itself ("", "/", "//", ".") fail with the same message as keys that
  // climb out, and the message quotes the key as given.
  for (const std::string_view key : {"../outside", "a/../../b", ".", "", "/", "//", "C:/x", "a\\..\\b"}) {
    SCOPED_TRACE(std::string(key));
    auto refused = checked_local_path_for_key(root, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "refusing to write '" + std::string(key) + "': the path leaves the sync folder");
  }
}

TEST(FileNameOf, TakesTheLastComponentOrTheWholeText) {
  struct Case { std::string_view path; std::string_view want; };
  // "Docs/.." and "/" have no usable last component, so the whole text comes back.
  const Case cases[] = {
      {"Docs/a.txt", "a.txt"},
      {"Docs/", "Docs"},
      {"Docs\\Sub\\b.md", "b.md"},
      {"a.txt", "a.txt"},
      {"", ""},
      {"Docs/..", "Docs/.."},
      {"/", "/"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(file_name_of(c.path), c.want);
  }
}

TEST(KeyAtOrBelow, ComparesWholeNames) {
  struct Case { std::string_view key; std::string_view folder; bool want; };
  // "Team/Docsx" and "Team/Doc" share bytes with the folder but not a whole name, so neither
  // counts.
  const Case cases[] = {
      {"Team/Docs", "Team/Docs", true},
      {"Team/Docs/a.txt", "Team/Docs", true},
      {"Team/Docs/Sub/a.txt", "Team/Docs", true},
      {"Team/Docsx/a.txt", "Team/Docs", false},
      {"Team/Doc", "Team/Docs", false},
      {"Team", "Team/Docs", false},
      {"", "", true},
      {"Team", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + std::string(c.folder));
    EXPECT_EQ(key_at_or_below(c.key, c.folder), c.want);
  }
}

TEST(CollectItemsUnder, KeepsListOrderAndComparesBytes) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"3", "Docs/b.txt"}, {"1", "Docs/Sub/c.txt"}, {"2", "Docs"}, {"4", "docs/d.txt"},
      {"5", "DocsOther/e.txt"}};
  // The bare folder "Docs", the differently cased "docs" and "DocsOther" all miss the prefix
  // "Docs/". An empty prefix keeps every item in list order.
  EXPECT_THAT(collect_items_under(items, "Docs/"), ElementsAre("3", "1"));
  EXPECT_THAT(collect_items_under(items, ""), ElementsAre("3", "1", "2", "4", "5"));
  EXPECT_THAT(collect_items_under(items, "None/"), ElementsAre());
}

}  // namespace
}  // namespace quenzil::app
