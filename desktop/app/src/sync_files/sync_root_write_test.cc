/*
 * Tests the atomic sync-folder writer and its temporary names against the real POSIX file system
 * inside a fresh temporary directory. The fixture gives every test the same sync root below that
 * directory. Each test calls write_file_atomically or sync_root_temp_path and then checks the
 * resulting files and folders directly. Together they cover creating folders and replacing files,
 * the shape and length limit of temporary names, a failed rename, refused keys, and folder
 * creation errors.
 */
#include "app/src/sync_files/sync_root_write.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

class SyncRootWriteTest : public ::testing::Test {
 protected:
  base::FileSystem& fs_ = base::posix_file_system();
  testkit::TempDir dir_;
  // The sync root is only a path; nothing creates it before a test runs, and the refusal test
  // depends on that when it checks that the root never appears.
  const fs::path root_ = dir_.file("Sync");
};

TEST_F(SyncRootWriteTest, CreatesMissingFoldersAndReplacesTheFile) {
  // No folder exists yet, so this write must create the sync root, "Team" and "Docs" before it can
  // write the file.
  ASSERT_TRUE(write_file_atomically(fs_, root_, "Team/Docs/report.docx", "first"));
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), root_ / "Team/Docs/report.docx"), "first");
  // A leading "/" names the same file as the key without it, and empty data replaces "first" with
  // a zero-byte file.
  ASSERT_TRUE(write_file_atomically(fs_, root_, "/Team/Docs/report.docx", ""));
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), root_ / "Team/Docs/report.docx"), "");
  // Only the file: its temporary name went with the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Team/Docs"), fs::directory_iterator()), 1);
}

TEST_F(SyncRootWriteTest, TheTemporaryFileIsADotNameBesideTheTarget) {
  EXPECT_EQ(sync_root_temp_path("/s/Docs/report.docx"), fs::path("/s/Docs/.report.docx.qztmp"));
  EXPECT_EQ(sync_root_temp_path("top"), fs::path(".top.qztmp"));
  // A name of 249 bytes or more would pass the system's limit with seven more.
  const std::string longest(248, 'n');
  // 248 bytes plus the dot and ".qztmp" come to exactly 255 bytes, the limit, so the name is kept
  // whole.
  EXPECT_EQ(sync_root_temp_path("/s/" + longest), fs::path("/s/." + longest + ".qztmp"));
  // One more byte gives 256, which is over the limit, so the hashed form is used instead.
  const fs::path shortened = sync_root_temp_path("/s/" + longest + "x");
  EXPECT_EQ(shortened.parent_path(), fs::path("/s"));
  // One dot, 16 hex digits and ".qztmp" make 23 bytes, whatever the length of the target name.
  EXPECT_EQ(shortened.filename().native().size(), 1u + 16u + 6u);
  EXPECT_TRUE(shortened.filename().native().starts_with(".")) << "a dot name: never taken for the user's";
  EXPECT_EQ(shortened, sync_root_temp_path("/s/" + longest + "x")) << "the same target, the same name";
  EXPECT_NE(shortened, sync_root_temp_path("/s/" + longest + "y"));
  // A rename that fails leaves it, with the bytes, for the next write to replace.
  fs::create_directories(root_ / "Docs/busy/inside");
  // The target is a folder that is not empty, so the bytes reach the temporary file but the final
  // rename onto the folder fails.
  auto refused = write_file_atomically(fs_, root_, "Docs/busy", "bytes");
  ASSERT_FALSE(refused);
  const fs::path temp = root_ / "Docs/.busy.qztmp";
  EXPECT_EQ(refused.error().message(),
            "failed to rename " + temp.string() + " → " + (root_ / "Docs/busy").string());
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), temp), "bytes");
}

TEST_F(SyncRootWriteTest, RefusesKeysThatLeaveTheSyncFolder) {
  using std::string_view_literals::operator""sv;
  // "..\0" and "x/..\0" reach the system as ".." and "x/..".
  for (const std::string_view key : {"../outside.txt"sv, "Docs/../../x"sv, ""sv, "/"sv, "C:/x"sv, "a\\b"sv,
                                     "..\0"sv, "x/..\0"sv}) {
    SCOPED_TRACE(std::string(key));
    // The root was never created, so any folder or temporary file made by a refused key would show
    // up in the checks below.
    auto refused = write_file_atomically(fs_, root_, key, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "refusing to write '" + std::string(key) + "': the path leaves the sync folder");
  }
  // Nothing was created: no folder, no temporary file.
  EXPECT_FALSE(fs::exists(root_));
  // The temporary directory stays empty, so not even the sync root was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 0);
}

TEST_F(SyncRootWriteTest, AFolderThatCannotBeCreatedGivesTheSystemsError) {
  // "plain" is now a file, so the next write cannot create a folder with that name.
  ASSERT_TRUE(write_file_atomically(fs_, root_, "plain", "a file"));
  auto failed = write_file_atomically(fs_, root_, "plain/child.txt", "x");
  ASSERT_FALSE(failed);
  // The error message is exactly the system's EEXIST text, with no path or prefix added.
  EXPECT_EQ(failed.error().message(), std::make_error_code(std::errc::file_exists).message());
}

}  // namespace
}  // namespace quenzil::app
