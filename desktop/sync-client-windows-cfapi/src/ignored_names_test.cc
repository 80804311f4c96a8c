/*
 * Runs is_ignored_name over one table of names and expected answers. It pins both the names to
 * skip, such as "~$Report.docx", ".DS_Store" and upper-case "THUMBS.DB", and near misses that must
 * pass, such as "notes.TMP", "tmp", "~x" or the empty name.
 */
#include "sync-client-windows-cfapi/src/ignored_names.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi {
namespace {

TEST(IsIgnoredName, SkipsHiddenLockTemporaryAndMetadataNames) {
  struct Case {
    std::string_view name;
    bool ignored;
  };
  const Case cases[] = {
      {"~$Report.docx", true}, {".DS_Store", true},  {"notes.tmp", true},    {"x~", true},
      {"THUMBS.DB", true},     {"Desktop.INI", true}, {"$Recycle.Bin", true}, {"~$", true},
      {".tmp", true},          {"a.swp", true},      {"notes.TMP", false},   {"tmp", false},
      {"", false},             {"~x", false},        {"a$~x", false},        {"desktop.ini.txt", false},
      {"Report.docx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_ignored_name(c.name), c.ignored);
  }
}

}  // namespace
}  // namespace quenzil::cfapi
