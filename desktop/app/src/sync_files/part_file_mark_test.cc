/*
 * Runs the part file functions against real files in a temporary directory, marking some with
 * setxattr directly, and checks the name rules through tables of target and name pairs.
 */
#include "app/src/sync_files/part_file_mark.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <string>

#include "base/file_system.h"
#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path, bool marked) {
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), path, "bytes"));
  if (marked) {
    // The mark's value is the five bytes of "a.txt", the target name; flags 0 create or replace
    // it.
    ASSERT_EQ(::setxattr(path.c_str(), kPartFileMarkAttribute, "a.txt", 5, 0), 0);
  }
}

TEST(PartFileMark, OnlyAMarkedQzpartFileIsTheClients) {
  testkit::TempDir dir;
  put_file(dir.file("a.qzpart"), true);
  put_file(dir.file("a.1a2b3c4d.qzpart"), true);
  put_file(dir.file("mine.qzpart"), false);  // a user's file of that name
  put_file(dir.file("a.txt"), true);         // marked, but not a part file's name
  // A link to a marked part file, itself carrying a part file's name.
  fs::create_symlink(dir.file("a.qzpart"), dir.file("link.qzpart"));

  EXPECT_TRUE(is_client_part_file(base::posix_file_system(), dir.file("a.qzpart")));
  EXPECT_TRUE(is_client_part_file(base::posix_file_system(), dir.file("a.1a2b3c4d.qzpart")));
  EXPECT_FALSE(is_client_part_file(base::posix_file_system(), dir.file("mine.qzpart")));
  EXPECT_FALSE(is_client_part_file(base::posix_file_system(), dir.file("a.txt")));
  EXPECT_FALSE(is_client_part_file(base::posix_file_system(), dir.file("link.qzpart")));  // the link is not followed
  // A missing file fails the read with ENOENT, not ENOTSUP, so it does not count.
  EXPECT_FALSE(is_client_part_file(base::posix_file_system(), dir.file("gone.qzpart")));
}

TEST(PartFileMark, IsReadFromTheFileItselfAndNamesTheTarget) {
  testkit::TempDir dir;
  put_file(dir.file("a.qzpart"), true);
  put_file(dir.file("b.qzpart"), false);
  fs::create_symlink(dir.file("a.qzpart"), dir.file("link.qzpart"));
  base::FileSystem& files = base::posix_file_system();
  EXPECT_EQ(read_part_file_mark(files, dir.file("a.qzpart")).value(), "a.txt");
  EXPECT_EQ(read_part_file_mark(files, dir.file("b.qzpart")).value(), std::nullopt);
  // Reading a link may give no mark or fail, depending on the file system; either way it yields no
  // mark.
  EXPECT_EQ(read_part_file_mark(files, dir.file("link.qzpart")).value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(read_part_file_mark(files, dir.file("gone.qzpart")).error().system_code(), ENOENT);
}

TEST(PartFileName, FitsOnlyTheNamesADownloadOfTheTargetGives) {
  struct Case { const char* name; const char* target; bool fits; };
  // A target already named .qzpart fits only its hex variant, since its stem is "data"; four
  // digits is the wrong length; "..", the empty name and names with '/' are refused before any
  // name is built.
  const Case cases[] = {
      {"a.qzpart", "a.txt", true},
      {"a.0badf00d.qzpart", "a.txt", true},
      {"a.0BADF00D.qzpart", "a.txt", false},  // upper-case digits are no download's
      {"a.1234.qzpart", "a.txt", false},
      {"b.qzpart", "a.txt", false},
      {"data.qzpart", "data.qzpart", false},  // the target itself
      {"data.5e5e5e5e.qzpart", "data.qzpart", true},
      {"a.qzpart", "", false},
      {"a.qzpart", "dir/a.txt", false},
      {"...qzpart", "..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " for " + c.target);
    EXPECT_EQ(is_part_file_name_for(c.name, c.target), c.fits);
  }
}

TEST(PartFilePath, ReplacesTheLastExtensionOrAppendsOne) {
  struct Case { const char* target; const char* part; };
  // A trailing dot counts as an empty last extension and is replaced.
  const Case cases[] = {
      {"/s/report.txt", "/s/report.qzpart"},
      {"/s/archive.tar.gz", "/s/archive.tar.qzpart"},
      {"/s/notes", "/s/notes.qzpart"},
      {"/s/.profile", "/s/.profile.qzpart"},
      {"/s/dir/a.pdf", "/s/dir/a.qzpart"},
      {"/s/trailing.", "/s/trailing.qzpart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(part_file_path(c.target), fs::path(c.part));
  }
}

}  // namespace
}  // namespace quenzil::app
