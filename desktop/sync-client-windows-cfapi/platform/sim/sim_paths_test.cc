/*
 * Table-driven checks of name validation, lexical path parsing, and the platform form and
 * relative-path helpers. SCOPED_TRACE labels each failure with the input that caused it.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi::platform {
namespace {

TEST(IsValidName, RefusesWhatTheServiceRefuses) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // "~$x.docx" and "..." pass because only the exact names "." and ".." are reserved. The tab in
  // "tab\there" is a control character.
  const Case cases[] = {
      {"plain.txt", true}, {"é ü.doc", true},  {"~$x.docx", true}, {"a\\b", false}, {"a/b", false},
      {"a:b", false},      {"a*b", false},     {"a?b", false},     {"a\"b", false}, {"a<b", false},
      {"a>b", false},      {"a|b", false},     {"tab\there", false}, {"", false},   {".", false},
      {"..", false},       {"...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_name(c.name), c.valid);
  }
}

TEST(ParsePlatformPath, ReadsDriveAndComponentsLexically) {
  struct Case {
    std::string_view path;
    std::optional<char> drive;
    std::vector<std::string> components;
  };
  // Each case parses successfully. Doubled and trailing separators yield no empty components, ".."
  // above the top disappears, and a lowercase drive comes back upper case.
  const Case cases[] = {
      {"C:\\Users\\me\\Sync", 'C', {"Users", "me", "Sync"}},
      {"d:/a//b/", 'D', {"a", "b"}},
      {"\\a\\.\\b\\..\\c", std::nullopt, {"a", "c"}},
      {"/..\\..\\etc", std::nullopt, {"etc"}},
      {"\\", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto parsed = parse_platform_path(c.path);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->drive, c.drive);
    EXPECT_EQ(parsed->components, c.components);
  }
  // A path that has neither a drive letter nor a leading separator, including the empty one, is
  // not full.
  EXPECT_EQ(parse_platform_path("relative\\path"), std::nullopt);
  EXPECT_EQ(parse_platform_path(""), std::nullopt);
}

TEST(PlatformForm, IsTheRootWithBackslashesAndNoDrive) {
  EXPECT_EQ(platform_form("/tmp/x/root", "Docs/a.txt"), u"\\tmp\\x\\root\\Docs\\a.txt");
  // The root's trailing slash leaves no empty component, and an empty relative path adds no
  // trailing separator.
  EXPECT_EQ(platform_form("/tmp/x/root/", ""), u"\\tmp\\x\\root");
  EXPECT_EQ(parent_of("a/b/c"), "a/b");
  EXPECT_EQ(parent_of("c"), "");
  EXPECT_EQ(last_component("a/b/c"), "c");
  EXPECT_TRUE(is_at_or_below("a/b", "a"));
  EXPECT_TRUE(is_at_or_below("a", "a"));
  EXPECT_FALSE(is_at_or_below("ab", "a"));
  EXPECT_TRUE(is_at_or_below("x", ""));
}

}  // namespace
}  // namespace quenzil::cfapi::platform
