/*
 * Exercises PartFile on the real POSIX file system in a temporary folder. It covers which name is
 * chosen and announced, permissions kept over the rename, reuse of a marked leftover, unique names
 * beside foreign files and symbolic links, and the error for a missing folder.
 */
#include "app/src/ondemand/part_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

class PartFileTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  // Gives "<unreadable>" for a missing file, so a comparison fails with readable output.
  static std::string read(const fs::path& path) { return base::read_whole_file(quenzil::base::posix_file_system(), path).value_or("<unreadable>"); }
  // Writes through std::ofstream, outside PartFile, to make files that carry no mark.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  base::FileSystem& fs_ = base::posix_file_system();
  ::quenzil::testkit::TempDir dir_;
};

TEST_F(PartFileTest, WritesUnderTheDocumentedNameAndRenamesOverTheTarget) {
  write(file("report.txt"), "old");
  std::vector<fs::path> announced;
  // The callback records each name announced before creation; here there is exactly one, the
  // documented name.
  auto part = PartFile::create(fs_, file("report.txt"), [&](const fs::path& p) { announced.push_back(p); });
  ASSERT_TRUE(part) << base::format_error_chain(part.error());
  EXPECT_EQ(part->path(), file("report.qzpart"));
  EXPECT_EQ(announced, std::vector<fs::path>{file("report.qzpart")});
  ASSERT_TRUE(part->write("new "));
  ASSERT_TRUE(part->write("bytes"));
  // The target keeps its old bytes until the rename.
  EXPECT_EQ(read(file("report.txt")), "old");
  ASSERT_TRUE(part->flush_and_close());
  ASSERT_TRUE(part->rename_over(file("report.txt")));
  EXPECT_EQ(read(file("report.txt")), "new bytes");
  EXPECT_FALSE(fs::exists(file("report.qzpart")));
  // After rename_over on_disk_ is false, so remove deletes nothing.
  part->remove();  // nothing left to remove: the target stays
  EXPECT_EQ(read(file("report.txt")), "new bytes");
}

TEST_F(PartFileTest, TheNewRevisionKeepsTheReplacedFilesPermissionsOrGetsTheUsualOnes) {
  write(file("script.sh"), "old");
  // rename_over copies the replaced file's 0750 onto the new revision before renaming.
  fs::permissions(file("script.sh"), fs::perms(0750));
  auto replacing = PartFile::create(fs_, file("script.sh"), [](const fs::path&) {});
  ASSERT_TRUE(replacing) << base::format_error_chain(replacing.error());
  ASSERT_TRUE(replacing->write("new") && replacing->flush_and_close() && replacing->rename_over(file("script.sh")));
  EXPECT_EQ(fs::status(file("script.sh")).permissions(), fs::perms(0750));

  // A umask of 022 makes a fresh file's mode predictable: 0666 with 022 masked off gives 0644. The
  // old mask is restored at once.
  const mode_t mask = ::umask(022);
  auto fresh = PartFile::create(fs_, file("new.txt"), [](const fs::path&) {});
  ::umask(mask);
  ASSERT_TRUE(fresh) << base::format_error_chain(fresh.error());
  ASSERT_TRUE(fresh->write("bytes") && fresh->flush_and_close() && fresh->rename_over(file("new.txt")));
  EXPECT_EQ(fs::status(file("new.txt")).permissions(), fs::perms(0644));
}

TEST_F(PartFileTest, ReusesItsOwnLeftoverOfTheSameTarget) {
  {
    // Destroyed without remove(), so the file stays behind as an interrupted download would leave
    // it.
    auto interrupted = PartFile::create(fs_, file("a.txt"));
    ASSERT_TRUE(interrupted);
    ASSERT_TRUE(interrupted->write("half of it"));
  }  // the process "died": the part file stays
  // The mark holds the target's file name, which is what lets the next create reuse the file.
  ASSERT_EQ(read_part_file_mark(fs_, file("a.qzpart")).value(), "a.txt");
  auto again = PartFile::create(fs_, file("a.txt"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), file("a.qzpart"));
  // Reuse empties the leftover to zero bytes.
  EXPECT_EQ(read(file("a.qzpart")), "");
}

// "a.txt" and "a.pdf" share "a.qzpart"; a user's "x.qzpart" is theirs.
TEST_F(PartFileTest, AnotherFileUnderTheNameGetsAUniqueNameAndStaysUntouched) {
  // A null occupant_target means an unmarked user file holds the name; otherwise a part file made
  // for another target holds it.
  struct Case { const char* name; const char* occupant_target; const char* target; };
  const Case cases[] = {
      {"a user's file", nullptr, "x.txt"},
      {"the part file of a namesake", "a.txt", "a.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path documented = part_file_path(file(c.target));
    if (c.occupant_target != nullptr) {
      auto occupant = PartFile::create(fs_, file(c.occupant_target));
      ASSERT_TRUE(occupant);
      ASSERT_TRUE(occupant->write("namesake's bytes"));
    } else {
      write(documented, "namesake's bytes");
    }
    auto part = PartFile::create(fs_, file(c.target));
    ASSERT_TRUE(part) << base::format_error_chain(part.error());
    EXPECT_NE(part->path(), documented);
    // The fallback name is the documented stem, a dot, eight lowercase hex digits and ".qzpart".
    EXPECT_THAT(part->path().filename().string(),
                MatchesRegex(documented.stem().string() + "\\.[0-9a-f]{8}\\.qzpart"));
    EXPECT_EQ(read_part_file_mark(fs_, part->path()).value(), c.target);
    ASSERT_TRUE(part->write("mine"));
    part->remove();
    EXPECT_FALSE(fs::exists(part->path()));
    // The occupant is neither emptied nor removed.
    EXPECT_EQ(read(documented), "namesake's bytes");
  }
}

TEST_F(PartFileTest, NeverWritesThroughALink) {
  write(file("elsewhere"), "precious");
  // The documented name is a link to another file. Since create never opens through a link, it
  // must pick a unique name.
  fs::create_symlink(file("elsewhere"), file("link.qzpart"));
  auto part = PartFile::create(fs_, file("link.txt"));
  ASSERT_TRUE(part);
  EXPECT_NE(part->path(), file("link.qzpart"));
  ASSERT_TRUE(part->write("x"));
  EXPECT_EQ(read(file("elsewhere")), "precious");
}

TEST_F(PartFileTest, AMissingFolderFailsWithThePath) {
  // The error names the part file's path, not the target's, followed by the system message.
  auto part = PartFile::create(fs_, file("missing/report.txt"));
  ASSERT_FALSE(part);
  EXPECT_EQ(base::format_error_chain(part.error()),
            file("missing/report.qzpart").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quenzil::app
