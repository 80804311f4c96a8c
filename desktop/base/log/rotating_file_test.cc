/*
 * Tests the log file writer against the real POSIX file system in a temporary folder, reading the
 * files back byte for byte. The tests pin the roll-over rule: a line rolls the file only when the
 * file is non-empty and the line would pass the cap. They also pin the count carried over from an
 * existing file, and how a failed removal, rename, reopen or write changes both the files and the
 * writer's count. One test injects a full disk through a fault-injecting file system.
 */
#include "base/log/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "testing/fs/fault_injecting_file_system.h"
#include "testing/temp_dir.h"

namespace quenzil::log {
namespace {

// Reads the whole file in binary mode, so the bytes are compared exactly as written.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class RotatingFile : public ::testing::Test {
 protected:
  // Both paths lie in a "logs" subfolder that open_log_file has to create itself.
  std::filesystem::path log_path() const { return dir_.path() / "logs" / "quenzil.log"; }
  std::filesystem::path rolled_path() const { return dir_.path() / "logs" / "quenzil.log.1"; }
  base::FileSystem& fs_ = base::posix_file_system();
  quenzil::testkit::TempDir dir_;
};

TEST_F(RotatingFile, CreatesItsFolderAndAPrivateFile) {
  auto writer = open_log_file(fs_, log_path(), 100);
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  ASSERT_TRUE(write_log_rotating(**writer, "line\n").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  // Only the permission bits are compared; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(contents(log_path()), "line\n");
}

TEST_F(RotatingFile, AppendsUpToTheCapExactlyAndRollsOverPastIt) {
  auto writer = *open_log_file(fs_, log_path(), 10);
  ASSERT_TRUE(write_log_rotating(*writer, "123456").has_value());
  ASSERT_TRUE(write_log_rotating(*writer, "7890").has_value());  // 6 + 4 == cap: no roll
  EXPECT_EQ(contents(log_path()), "1234567890");
  EXPECT_FALSE(std::filesystem::exists(rolled_path()));

  ASSERT_TRUE(write_log_rotating(*writer, "x").has_value());  // 10 + 1 > cap
  EXPECT_EQ(contents(rolled_path()), "1234567890");
  EXPECT_EQ(contents(log_path()), "x");
  // The count restarts at zero on the new file, so it holds just the 1 byte of "x".
  EXPECT_EQ(writer->size(), 1u);

  ASSERT_TRUE(write_log_rotating(*writer, "abcdefghij").has_value());  // 11 > 10: rolls again
  EXPECT_EQ(contents(rolled_path()), "x");
  EXPECT_EQ(contents(log_path()), "abcdefghij");
}

TEST_F(RotatingFile, ALineLargerThanTheCapGoesWholeIntoAnEmptyFile) {
  auto writer = *open_log_file(fs_, log_path(), 4);
  ASSERT_TRUE(write_log_rotating(*writer, "longer than four").has_value());
  EXPECT_EQ(contents(log_path()), "longer than four");
  // The count was 0 when the long line came, so no roll-over happened.
  EXPECT_FALSE(std::filesystem::exists(rolled_path()));
  ASSERT_TRUE(write_log_rotating(*writer, "next").has_value());
  EXPECT_EQ(contents(rolled_path()), "longer than four");
  EXPECT_EQ(contents(log_path()), "next");
}

TEST_F(RotatingFile, AnExistingFileIsAppendedToAndCountsTowardsTheCap) {
  std::filesystem::create_directories(log_path().parent_path());
  std::ofstream(log_path()) << "earlier run\n";
  auto writer = *open_log_file(fs_, log_path(), 15);
  // "earlier run\n" is 12 bytes; 12 + 3 fits the cap of 15 exactly, and the next byte would make
  // 16 and rolls the file over.
  EXPECT_EQ(writer->size(), 12u);
  ASSERT_TRUE(write_log_rotating(*writer, "abc").has_value());
  EXPECT_EQ(contents(log_path()), "earlier run\nabc");
  ASSERT_TRUE(write_log_rotating(*writer, "d").has_value());
  EXPECT_EQ(contents(rolled_path()), "earlier run\nabc");
}

TEST_F(RotatingFile, KeepsWritingToItsOpenFileWhenTheNameIsTakenAway) {
  auto writer = *open_log_file(fs_, log_path(), 1000);
  ASSERT_TRUE(write_log_rotating(*writer, "a").has_value());
  // The writer holds a descriptor, not a name, so its lines follow the file to its new name.
  std::filesystem::rename(log_path(), dir_.path() / "moved.log");
  ASSERT_TRUE(write_log_rotating(*writer, "b").has_value());
  EXPECT_EQ(contents(dir_.path() / "moved.log"), "ab");
}

TEST_F(RotatingFile, AFailedRenameAppendsToTheSameFileAndCountsFromZero) {
  auto writer = *open_log_file(fs_, log_path(), 3);
  ASSERT_TRUE(write_log_rotating(*writer, "abc").has_value());
  // A non-empty folder where the old generation goes: removal and rename fail.
  std::filesystem::create_directories(rolled_path() / "blocker");
  // 3 + 1 passes the cap of 3; the removal and the rename both fail, and the reopen opens the same
  // file again, so "d" lands after "abc" while the count restarts at 1.
  ASSERT_TRUE(write_log_rotating(*writer, "d").has_value());
  EXPECT_EQ(contents(log_path()), "abcd");
  EXPECT_EQ(writer->size(), 1u);
}

TEST_F(RotatingFile, AFailedReopenDropsLinesUntilALaterRollOverSucceeds) {
  auto writer = *open_log_file(fs_, log_path(), 3);
  ASSERT_TRUE(write_log_rotating(*writer, "abc").has_value());
  // The file's name becomes a folder and the rename is blocked, so the
  // roll-over cannot open a file again.
  std::filesystem::create_directories(rolled_path() / "blocker");
  std::filesystem::remove(log_path());
  std::filesystem::create_directory(log_path());
  // Opening a folder for writing fails, so this line is the error, the writer is left without a
  // file, and its count stays at 3.
  EXPECT_FALSE(write_log_rotating(*writer, "d").has_value());
  EXPECT_EQ(writer->size(), 3u);
  // 3 + 1 still passes the cap, so the roll-over is tried again and fails again.
  EXPECT_FALSE(write_log_rotating(*writer, "e").has_value());

  std::filesystem::remove(log_path());
  // With the folder gone the rename has nothing to move, the reopen creates a new file, and only
  // "f" is in it.
  ASSERT_TRUE(write_log_rotating(*writer, "f").has_value());
  EXPECT_EQ(contents(log_path()), "f");
  EXPECT_EQ(writer->size(), 1u);
}

TEST_F(RotatingFile, AFullDiskFailsTheLineAndItIsNotCounted) {
  quenzil::testkit::FaultInjectingFileSystem faulty(fs_);
  auto writer = *open_log_file(faulty, log_path(), 1000);
  ASSERT_TRUE(write_log_rotating(*writer, "kept\n").has_value());
  // Makes a write call fail with ENOSPC, as on a full disk.
  faulty.fail_call(quenzil::testkit::FsCall::kWrite, 1, ENOSPC);
  auto failed = write_log_rotating(*writer, "lost\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(base::format_error_chain(failed.error()), "failed to write " + log_path().string() + ": No space left on device");
  // The failed line is not counted: the count stays at the 5 bytes of "kept\n".
  EXPECT_EQ(writer->size(), 5u);
  ASSERT_TRUE(write_log_rotating(*writer, "next\n").has_value());
  // Writing resumes after the failure, and "lost\n" never reached the file.
  EXPECT_EQ(contents(log_path()), "kept\nnext\n");
}

}  // namespace
}  // namespace quenzil::log
