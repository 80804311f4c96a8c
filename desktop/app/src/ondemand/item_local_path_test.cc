/*
 * Table tests for checked_item_path. A leading "/" and a root with a trailing "/" still give the
 * same joined path, and dots inside a name, as in "a..b/..c", are accepted. Empty keys, all-slash
 * keys, ".", "..", empty components, a "C:" component and "\" separators are all refused.
 */
#include "app/src/ondemand/item_local_path.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(CheckedItemPath, JoinsSafeKeysAndRefusesTheRest) {
  struct Case { const char* root; const char* key; const char* want; };
  // A null `want` marks a key that must be refused. Any other value is the exact path expected.
  const Case cases[] = {
      {"/s/Quenzil", "/Docs/report.txt", "/s/Quenzil/Docs/report.txt"},
      {"/s/Quenzil", "Docs/report.txt", "/s/Quenzil/Docs/report.txt"},
      {"/s/Quenzil/", "Docs", "/s/Quenzil/Docs"},
      {"/s/Quenzil", "a..b/..c", "/s/Quenzil/a..b/..c"},
      {"/s/Quenzil", "", nullptr},
      {"/s/Quenzil", "///", nullptr},
      {"/s/Quenzil", "/..", nullptr},
      {"/s/Quenzil", "Docs/../../x", nullptr},
      {"/s/Quenzil", "Docs/./x", nullptr},
      {"/s/Quenzil", "Docs//x", nullptr},
      {"/s/Quenzil", "Docs/", nullptr},
      {"/s/Quenzil", "Docs/C:/x", nullptr},
      {"/s/Quenzil", "Docs\\..\\x", nullptr},
      {"/s/Quenzil", ".", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.key);
    auto path = checked_item_path(c.root, c.key);
    if (c.want == nullptr) {
      ASSERT_FALSE(path);
      // The message quotes the key as passed, with its leading slashes, so "/.." appears as '/..'.
      EXPECT_EQ(path.error().message(), std::string("unsafe item path '") + c.key + "': it would leave the sync folder");
    } else {
      ASSERT_TRUE(path) << path.error().message();
      EXPECT_EQ(*path, std::filesystem::path(c.want));
    }
  }
}

// The system reads a path only up to its first NUL: "a/..\0x" would name
// the sync folder's own child "a/.." once joined.
TEST(CheckedItemPath, RefusesKeysWithANul) {
  // The explicit lengths keep the embedded NUL inside each std::string; built from the plain
  // literal, the string would stop at the NUL.
  for (const std::string& key : {std::string("a/..\0x", 6), std::string("Docs/r\0.txt", 12)}) {
    EXPECT_FALSE(checked_item_path("/s/Quenzil", key));
  }
}

}  // namespace
}  // namespace quenzil::app
