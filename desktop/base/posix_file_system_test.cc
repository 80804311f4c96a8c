/*
 * Tests the POSIX file system against a fresh temporary folder per test, checking how links,
 * fifos, existing names and missing names come out of each call, and which system error code a
 * failure carries. Each test builds its files with std::filesystem or the raw system calls, then
 * drives the FileSystem returned by posix_file_system() and checks the result against what
 * std::filesystem sees on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/files.h"

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of its buffer in place, so the writable string is
    // passed and then kept as the folder's path.
    std::string pattern = (fs::temp_directory_path() / "quenzil-posix-fs-XXXXXX").string();
    // An assertion failing in SetUp ends the test before its body runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all removes symbolic links themselves, not what they point at, so the links the tests
  // make never reach outside the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
  // disk before the next line runs.
  void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string content(const fs::path& path) { return read_whole_file(fs_, path).value_or("<none>"); }

  // Whether the temporary folder's file system keeps user attributes.
  bool keeps_attributes() {
    // Leaves the probe file in the folder; only the attribute test calls this, so no listing sees
    // it.
    const fs::path probe = dir_ / "probe";
    put(probe, "");
    // True only when setting a user attribute on a real file in the folder succeeds.
    return ::setxattr(probe.c_str(), "user.quenzil.probe", "1", 1, 0) == 0;
  }

  // A reference to the one process-wide instance; the fixture keeps no state in it.
  FileSystem& fs_ = posix_file_system();
  fs::path dir_;
};

TEST_F(PosixFileSystemTest, LinkInfoSeesTheLinkWhereInfoFollowsIt) {
  put(dir_ / "target", "12345");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  // A name that is not there gives a successful result holding nullopt; value() is the success and
  // would throw on a failure.
  const std::optional<FileInfo> file = fs_.link_info(dir_ / "target").value();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, FileType::kRegular);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->owner, ::geteuid());
  EXPECT_NE(file->inode, 0u);
  // A file just written has a single name.
  EXPECT_EQ(file->links, 1u);
  EXPECT_EQ(fs_.link_info(dir_ / "link").value()->type, FileType::kLink);
  // info follows the link to the target, so every field, the inode included, equals the target's.
  EXPECT_EQ(fs_.info(dir_ / "link").value(), file);
  EXPECT_EQ(fs_.link_info(dir_ / "dangling").value()->type, FileType::kLink);
  // A link whose target is missing is nullopt for info, not an error.
  EXPECT_EQ(fs_.info(dir_ / "dangling").value(), std::nullopt);
  EXPECT_EQ(fs_.link_info(dir_ / "missing").value(), std::nullopt);
  // A path that goes on below a regular file is also reported as absent, not as a failure.
  EXPECT_EQ(fs_.link_info(dir_ / "target" / "below").value(), std::nullopt);
  // A hard link is a second name of the same content.
  fs::create_hard_link(dir_ / "target", dir_ / "second");
  // The count read again after the second name is made grows from 1 to 2.
  EXPECT_EQ(fs_.link_info(dir_ / "target").value()->links, 2u);
}

TEST_F(PosixFileSystemTest, ListingWithTypesNeverFollowsALink) {
  put(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Listed in name order; a fifo is kOther, and the link is kLink even though it points at a
  // folder.
  const std::vector<FolderEntry> want = {
      {"fifo", FileType::kOther}, {"file", FileType::kRegular}, {"folder", FileType::kFolder}, {"link", FileType::kLink}};
  // Links governs only the folder being listed; the entries themselves are never followed.
  EXPECT_EQ(fs_.list_entries(dir_, Links::kRefuse).value(), want);
  // The folder itself may be reached through a link only when asked.
  EXPECT_TRUE(fs_.list_entries(dir_ / "link", Links::kFollow).value().empty());
  EXPECT_FALSE(fs_.list_entries(dir_ / "link", Links::kRefuse));
  // Unlike link_info, listing a missing folder is a failure that carries ENOENT.
  EXPECT_EQ(fs_.list_entries(dir_ / "missing", Links::kFollow).error().system_code(), ENOENT);
}

TEST_F(PosixFileSystemTest, OpeningRefusesALinkWhenAskedAndNeverWaitsOnAFifo) {
  put(dir_ / "target", "bytes");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  EXPECT_TRUE(fs_.open_for_reading(dir_ / "link", Links::kFollow));
  auto refused = fs_.open_for_reading(dir_ / "link", Links::kRefuse);
  ASSERT_FALSE(refused);
  // The refusal carries ELOOP.
  EXPECT_EQ(refused.error().system_code(), ELOOP);
  // open_for_writing takes no Links choice and still refuses the link.
  auto written = fs_.open_for_writing(dir_ / "link");
  ASSERT_FALSE(written);
  // The message names the path; the system code is kept beside it.
  EXPECT_EQ(written.error().message(), "failed to open " + (dir_ / "link").string());
  EXPECT_EQ(written.error().system_code(), ELOOP);
  // The refused open neither cut nor wrote the target.
  EXPECT_EQ(content(dir_ / "target"), "bytes");

  // No reader: the open for writing fails at once instead of waiting for one.
  auto fifo = fs_.open_for_writing(dir_ / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().system_code(), ENXIO);
  // Opening for writing does not create: a missing name fails with ENOENT.
  EXPECT_EQ(fs_.open_for_writing(dir_ / "missing").error().system_code(), ENOENT);
}

TEST_F(PosixFileSystemTest, AnExistingFileIsWrittenAtItsEndAndCutByTruncate) {
  const fs::path path = dir_ / "file";
  put(path, "old bytes");
  // Opening an existing file for writing keeps its bytes.
  auto file = fs_.open_for_writing(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("+"));
  // Read back before close, so the appended byte is already in the file.
  EXPECT_EQ(content(path), "old bytes+");
  ASSERT_TRUE((*file)->truncate(3));
  ASSERT_TRUE((*file)->append("!"));
  // Truncating to 3 leaves "old"; the next append lands at the new end, so the size is 3 + 1 = 4.
  EXPECT_EQ((*file)->info().value().size, 4u);
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(content(path), "old!");
}

TEST_F(PosixFileSystemTest, AppendingCreatesTheFileOnceAndAddsAtTheEnd) {
  const fs::path path = dir_ / "log";
  for (const char* line : {"one\n", "two\n"}) {
    // The first pass creates the file with mode 0600, the second reuses it.
    auto file = fs_.open_for_appending(path, 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->append(line));
  }
  EXPECT_EQ(content(path), "one\ntwo\n");
  // No group or other bits, so the mode given at creation was applied.
  EXPECT_EQ(fs_.info(path).value()->permissions & 0077, 0u);
}

TEST_F(PosixFileSystemTest, ReadAtLeavesThePositionOfReadAlone) {
  put(dir_ / "file", "0123456789");
  auto file = fs_.open_for_reading(dir_ / "file", Links::kRefuse);
  ASSERT_TRUE(file);
  char buffer[4];
  // The read size is the buffer's 4 bytes, taken from offset 6 of the 10.
  EXPECT_EQ((*file)->read_at(6, buffer).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // At the end of the file read_at returns 0, not an error.
  EXPECT_EQ((*file)->read_at(10, buffer).value(), 0u);
  // read starts at offset 0, so the read_at calls did not move its position.
  EXPECT_EQ((*file)->read(buffer).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_F(PosixFileSystemTest, CreatingOverAnyNameFailsWithExist) {
  put(dir_ / "file", "x");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    // create_file refuses any taken name, a dangling link included.
    auto created = fs_.create_file(dir_ / name, 0600);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().system_code(), EEXIST);
  }
  // Nothing was made at the link's target either.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(PosixFileSystemTest, ReplacingTakesTheTargetsPlaceOnlyWhileTheTargetIsThere) {
  put(dir_ / "new", "new bytes");
  put(dir_ / "target", "old bytes");
  ASSERT_TRUE(fs_.replace(dir_ / "new", dir_ / "target"));
  EXPECT_EQ(content(dir_ / "target"), "new bytes");
  EXPECT_FALSE(fs::exists(dir_ / "new")) << "what stood at the target is gone";

  put(dir_ / "new", "newer bytes");
  fs::rename(dir_ / "target", dir_ / "moved");
  // With no target, replace fails with ENOENT and leaves the source where it was.
  auto gone = fs_.replace(dir_ / "new", dir_ / "target");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().system_code(), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "target")) << "a target moved away is not made again";
  EXPECT_EQ(content(dir_ / "new"), "newer bytes");
  EXPECT_EQ(content(dir_ / "moved"), "new bytes");
}

TEST_F(PosixFileSystemTest, RenamingWithoutReplacingRefusesEveryTakenName) {
  put(dir_ / "new", "new bytes");
  ASSERT_TRUE(fs_.rename_no_replace(dir_ / "new", dir_ / "target"));
  EXPECT_EQ(content(dir_ / "target"), "new bytes");
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  put(dir_ / "file", "the user's bytes");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    put(dir_ / "newer", "newer bytes");
    // A dangling link counts as a taken name: EEXIST, with the source left in place.
    auto taken = fs_.rename_no_replace(dir_ / "newer", dir_ / name);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().system_code(), EEXIST);
    EXPECT_EQ(content(dir_ / "newer"), "newer bytes");
  }
  EXPECT_EQ(content(dir_ / "file"), "the user's bytes");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(PosixFileSystemTest, ExchangingSwapsTwoNamesThatAreBothThere) {
  put(dir_ / "new", "new bytes");
  put(dir_ / "target", "old bytes");
  // Each name now holds what the other held.
  ASSERT_TRUE(fs_.exchange(dir_ / "new", dir_ / "target"));
  EXPECT_EQ(content(dir_ / "target"), "new bytes");
  EXPECT_EQ(content(dir_ / "new"), "old bytes");

  fs::rename(dir_ / "target", dir_ / "moved");
  // With one of the two names missing, nothing moves and nothing is made.
  auto gone = fs_.exchange(dir_ / "new", dir_ / "target");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().system_code(), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "target")) << "a name that was not there is not made";
  EXPECT_EQ(content(dir_ / "new"), "old bytes");
}

TEST_F(PosixFileSystemTest, RemoveFileTakesFilesAndLinksButNoFolder) {
  put(dir_ / "target", "x");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  // Removes the link itself; its target stays.
  ASSERT_TRUE(fs_.remove_file(dir_ / "link"));
  EXPECT_EQ(content(dir_ / "target"), "x");
  auto folder = fs_.remove_file(dir_ / "folder");
  ASSERT_FALSE(folder);
  // A folder fails with EISDIR and stays; remove takes an empty folder.
  EXPECT_EQ(folder.error().system_code(), EISDIR);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs_.remove(dir_ / "folder"));
  // A second removal of the same name fails with ENOENT.
  EXPECT_EQ(fs_.remove_file(dir_ / "folder").error().system_code(), ENOENT);
}

TEST_F(PosixFileSystemTest, FlushingTheFileSystemNeedsAPathOnIt) {
  put(dir_ / "file", "x");
  EXPECT_TRUE(fs_.sync_file_system(dir_));
  // Both a folder and a file name the file system to flush.
  EXPECT_TRUE(fs_.sync_file_system(dir_ / "file"));
  auto missing = fs_.sync_file_system(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to flush the file system of " + (dir_ / "missing").string());
  EXPECT_EQ(missing.error().system_code(), ENOENT);
}

TEST_F(PosixFileSystemTest, AttributesAreSetReadAndRemoved) {
  // Skips where the probe could not set an attribute.
  if (!keeps_attributes()) GTEST_SKIP() << "the temporary folder keeps no user attributes";
  const fs::path path = dir_ / "file";
  auto file = fs_.create_file(path, 0600);
  ASSERT_TRUE(file);
  // An attribute not set is nullopt, not an error.
  EXPECT_EQ((*file)->attribute("user.quenzil.test").value(), std::nullopt);
  ASSERT_TRUE((*file)->set_attribute("user.quenzil.test", "report.txt"));
  EXPECT_EQ((*file)->attribute("user.quenzil.test").value(), "report.txt");
  ASSERT_TRUE((*file)->close());

  auto reader = fs_.open_for_reading(path, Links::kRefuse);
  ASSERT_TRUE(reader);
  // The attribute set through the first handle survives close and is seen through a new one.
  EXPECT_EQ((*reader)->attribute("user.quenzil.test").value(), "report.txt");
  EXPECT_EQ(fs_.attribute(path, "user.quenzil.test").value(), "report.txt");
  fs::create_symlink(path, dir_ / "link");
  EXPECT_EQ(fs_.attribute(dir_ / "link", "user.quenzil.test").value(), std::nullopt);  // the link's own
  ASSERT_TRUE(fs_.remove_attribute(path, "user.quenzil.test"));
  // Removal by path shows at once through the handle that was already open.
  EXPECT_EQ((*reader)->attribute("user.quenzil.test").value(), std::nullopt);
  EXPECT_EQ(fs_.attribute(path, "user.quenzil.test").value(), std::nullopt);
  // Removing what is not there is no error.
  EXPECT_TRUE(fs_.remove_attribute(path, "user.quenzil.test"));
}

}  // namespace
}  // namespace quenzil::base
