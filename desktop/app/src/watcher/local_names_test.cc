/*
 * Tests the ignore rules case by case, and that is_never_reported also skips part files carrying
 * the part-file mark attribute but not unmarked files of the same suffix.
 */
#include "app/src/watcher/local_names.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/src/sync_files/part_file_mark.h"
#include "base/file_system.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

TEST(IgnoredFileName, TestsTheFinalComponentOnly) {
  struct Case {
    std::string path;
    bool ignored;
  };
  // The fixed names match in any ASCII case, but the suffixes do not: notes.TMP is reported while
  // notes.tmp is not, and a trailing separator still tests Report.docx.
  const Case cases[] = {
      {"/s/Thumbs.DB", true},      {"/s/DESKTOP.INI", true},   {"/s/$Recycle.Bin", true},
      {"/s/notes.TMP", false},     {"/s/notes.tmp", true},     {"/s/a.swp", true},
      {"/s/a~", true},             {"/s/~", true},             {"/s/.gitignore", true},
      {"/s/~$budget.xlsx", true},  {"/s/~budget.xlsx", false}, {"/s/.hidden/a.txt", false},
      {"/s/a.docx", false},        {"/s/Report.docx/", false}, {"/s/.x.docx.qztmp", true},
      {"/s/..", false},            {"", false},                {"/s/\xff.tmp", false},  // not UTF-8
      {"/s/a.qzpart", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_ignored_file_name(c.path), c.ignored);
  }
}

TEST(NeverReported, AddsTheClientsMarkedPartFiles) {
  testkit::TempDir dir;
  std::ofstream(dir.file("a.qzpart")) << "x";
  // Setting the mark attribute, with its five-byte value, is what makes a.qzpart the client's;
  // b.qzpart, written without it, stays a user file.
  ASSERT_EQ(::setxattr(dir.file("a.qzpart").c_str(), kPartFileMarkAttribute, "a.txt", 5, 0), 0);
  std::ofstream(dir.file("b.qzpart")) << "x";
  EXPECT_TRUE(is_never_reported(base::posix_file_system(), dir.file("a.qzpart")));
  EXPECT_FALSE(is_never_reported(base::posix_file_system(), dir.file("b.qzpart")));
  // The .b.qztmp file is never created: its dot name alone makes it never reported, before any
  // attribute is read.
  EXPECT_TRUE(is_never_reported(base::posix_file_system(), dir.file(".b.qztmp")));
  EXPECT_FALSE(is_never_reported(base::posix_file_system(), dir.file("b.txt")));
}

}  // namespace
}  // namespace quenzil::app
