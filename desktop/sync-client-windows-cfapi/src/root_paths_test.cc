/*
 * Table tests for the root path helpers. relative_to_root sorts a path into the root itself,
 * outside it, or inside it with a slash-led remainder. The other tests cover the conversions
 * between such remainders, keys and full paths, and the one-component name check. Each table row
 * runs under a SCOPED_TRACE that names its path and root, so a failing row shows which one failed.
 */
#include "sync-client-windows-cfapi/src/root_paths.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quenzil::cfapi {

// Lets gtest print a RootRelation in failure messages as its kind's name and its path. The name
// table is indexed by the kind's integer value, so its order must match the enum's values: Root,
// Outside, Inside.
void PrintTo(const RootRelation& relation, std::ostream* out) {
  constexpr const char* kKinds[] = {"Root", "Outside", "Inside"};
  *out << kKinds[static_cast<int>(relation.kind)] << " " << relation.path;
}

namespace {

TEST(RelativeToRoot, ReadsPathsAgainstTheRootIgnoringDrivesSeparatorsAndAsciiCase) {
  struct Case {
    std::string_view path;
    std::string_view root;
    RootRelation want;
  };
  // A match must end at a separator, not partway through a name, so "SyncX\a" under "Sync" is
  // outside. ".." and "." steps are resolved before comparing, so "a\..\b\.\c" comes out as
  // "/b/c", and "a\.." lands back on the root itself.
  const Case cases[] = {
      {"C:\\Users\\Me\\Sync\\Docs\\A.txt", "c:/users/me/sync/", RootRelation::inside("/Docs/A.txt")},
      {"C:\\Users\\Me\\Sync", "C:\\Users\\Me\\Sync", RootRelation::root()},
      {"c:\\users\\me\\SYNC\\", "C:\\Users\\Me\\Sync", RootRelation::root()},
      {"C:\\Users\\Me\\Sync", "C:\\Users\\Me\\Sync\\\\", RootRelation::root()},
      {"C:\\Users\\Me\\SyncX\\a", "C:\\Users\\Me\\Sync", RootRelation::outside()},
      {"C:\\Users\\Me", "C:\\Users\\Me\\Sync", RootRelation::outside()},
      // The service's paths carry no drive letter; drives never compare.
      {"\\Users\\Me\\Sync\\a", "C:\\Users\\Me\\Sync", RootRelation::inside("/a")},
      {"D:\\Users\\Me\\Sync\\a", "C:\\Users\\Me\\Sync", RootRelation::inside("/a")},
      {"C:\\Sync\\\\a\\b\\", "C:\\Sync", RootRelation::inside("/a/b/")},
      {"C:\\Sync\\\\\\", "C:\\Sync", RootRelation::inside("/")},
      // Only A to Z fold.
      {"C:\\SYNCÉ\\a", "C:\\syncé", RootRelation::outside()},
      {"/home/me/Sync/Docs/x", "/home/me/Sync", RootRelation::inside("/Docs/x")},
      // A path that climbs out through ".." is not under the root.
      {"C:\\Sync\\..\\Other\\x", "C:\\Sync", RootRelation::outside()},
      {"C:\\Sync\\a\\..\\..\\x", "C:\\Sync", RootRelation::outside()},
      {"C:\\Sync\\a\\..\\b\\.\\c", "C:\\Sync", RootRelation::inside("/b/c")},
      {"C:\\Sync\\a\\..", "C:\\Sync", RootRelation::root()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + std::string(c.root));
    EXPECT_EQ(relative_to_root(c.path, c.root), c.want);
  }
}

// to_windows_relative strips only leading forward slashes and turns the rest into backslashes, so
// "\Docs" keeps its backslash. relative_key strips leading separators of both kinds and gives
// forward slashes. trim_trailing_separators can trim a path down to empty.
TEST(RootPaths, ConvertBetweenRelativePathsKeysAndFullPaths) {
  EXPECT_EQ(to_windows_relative("//Docs/Sub/a.txt"), "Docs\\Sub\\a.txt");
  EXPECT_EQ(to_windows_relative("\\Docs"), "\\Docs");
  EXPECT_EQ(relative_key("\\/Docs\\A.txt"), "Docs/A.txt");
  EXPECT_EQ(trim_trailing_separators("C:\\Sync\\/"), "C:\\Sync");
  EXPECT_EQ(trim_trailing_separators("\\/"), "");

  // A root made only of separators normalizes to an empty path. A byte that is not UTF-8 in the
  // root itself is kept as it is.
  EXPECT_EQ(normalized_sync_root("C:\\Sync\\").native(), "C:\\Sync");
  EXPECT_EQ(normalized_sync_root("/home/ann/Quenzil \xFF/").native(), "/home/ann/Quenzil \xFF");
  EXPECT_EQ(normalized_sync_root("//").native(), "");
  // Only the root's own path may be other bytes than UTF-8.
  EXPECT_EQ(drive_relation(relative_to_root("/home/ann/Q\xFF/a\xFF.txt", "/home/ann/Q\xFF")),
            RootRelation::inside("/a\xEF\xBF\xBD.txt"));
  // drive_relation passes an Outside relation through unchanged. For an Inside remainder, an
  // invalid byte becomes the UTF-8 replacement character.
  EXPECT_EQ(drive_relation(RootRelation::outside()), RootRelation::outside());

  // The remainder is joined with backslashes, and the root's trailing separator is not doubled.
  // Empty and "/" both give the root. A remainder that climbs above the root with "..", through
  // either separator, gives nullopt.
  EXPECT_EQ(path_under_root("C:\\Sync\\", "/Docs/a.txt"), "C:\\Sync\\Docs\\a.txt");
  EXPECT_EQ(path_under_root("C:\\Sync", ""), "C:\\Sync");
  EXPECT_EQ(path_under_root("C:\\Sync", "/"), "C:\\Sync");
  EXPECT_EQ(path_under_root("C:\\Sync", "/Docs/../../Windows"), std::nullopt);
  EXPECT_EQ(path_under_root("C:\\Sync", "..\\x"), std::nullopt);

  EXPECT_EQ(join_windows_path("C:\\Sync", "a.txt"), "C:\\Sync\\a.txt");
  EXPECT_EQ(join_windows_path("C:\\Sync\\", "a.txt"), "C:\\Sync\\a.txt");
  // A bare name has no parent folder, so parent_folder answers nullopt. last_component splits at
  // either separator.
  EXPECT_EQ(parent_folder("C:\\Sync\\Docs\\a.txt"), "C:\\Sync\\Docs");
  EXPECT_EQ(parent_folder("a.txt"), std::nullopt);
  EXPECT_EQ(last_component("C:\\Sync\\Docs/a.txt"), "a.txt");
}

// Accepts dots-only names other than "." and "..", spaces, colons and non-ASCII names. Rejects the
// empty name and anything holding either separator.
TEST(IsPlainName, AcceptsOnlyOneComponent) {
  for (const std::string_view name : {"a.txt", "...", " ", "a:b", "é"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_plain_name(name));
  }
  for (const std::string_view name : {"", ".", "..", "a\\b", "a/b", "\\", "..\\..\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_plain_name(name));
  }
}

}  // namespace
}  // namespace quenzil::cfapi
