/*
 * Tests the data folder's two files against a fresh temporary folder: saving creates the private
 * folder and writes the expected text, loads return what was saved, and missing or damaged files
 * load empty. Missing files load with no log line; damaged ones load with one warning each. Failed
 * saves say whether the folder or the file failed.
 */
#include "app/local_files/data_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each test gets its own temporary folder. `data_` names a folder that does not exist yet, so
// every save in these tests must create it.
class DataFilesTest : public ::testing::Test {
 protected:
  quenzil::testkit::TempDir dir_;
  // Built from `dir_`, which is declared first and so is set up before this line runs.
  const fs::path data_ = dir_.file("data");
};

TEST_F(DataFilesTest, SavesCreateThePrivateDataFolderAndWriteTheFiles) {
  ASSERT_TRUE(save_manifest(SyncManifest{}, data_));
  ASSERT_TRUE(save_conflicts({}, data_));
  struct stat info {};
  // The folder must now exist. The mode check below keeps only the permission bits, which mkdir
  // set to owner-only.
  ASSERT_EQ(::stat(data_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The exact writer output for an empty manifest: two-space indent and no final newline. A change
  // to the format breaks this line.
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "sync_manifest.json"), "{\n  \"entries\": {}\n}");
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "conflicts.json"), "{\n  \"conflicts\": []\n}");
  // Nothing but the two files: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 2);
}

TEST_F(DataFilesTest, LoadsWhatWasSaved) {
  SyncManifest manifest;
  // Stores the SHA-256 of "bytes" under the key, so the round trip below also carries a hash
  // through the JSON.
  manifest.record_content("Docs/a.txt", "r1", "bytes");
  const std::vector<ConflictRecord> conflicts = {
      ConflictRecord{"i", "Docs/a.txt", "r2", "a (conflicted 2024-05-01).txt",
                     "2024-05-01T10:00:00+00:00", "pending"}};
  ASSERT_TRUE(save_manifest(manifest, data_));
  ASSERT_TRUE(save_conflicts(conflicts, data_));
  // Compares with the defaulted operator==, so every field of every entry must survive the write
  // and the read.
  EXPECT_EQ(load_manifest(data_), manifest);
  EXPECT_EQ(load_conflicts(data_), conflicts);
  EXPECT_EQ(sync_manifest_path(data_), data_ / "sync_manifest.json");
  EXPECT_EQ(conflicts_path(data_), data_ / "conflicts.json");
}

// Not even the data folder exists. The stat call in read_data_file gives ENOENT, which returns
// nothing before any read or log is tried.
TEST_F(DataFilesTest, MissingFilesLoadEmptyQuietly) {
  log::LogCapture capture;
  EXPECT_EQ(load_manifest(data_), SyncManifest{});
  EXPECT_TRUE(load_conflicts(data_).empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(DataFilesTest, DamagedFilesLoadEmptyWithAWarning) {
  // The broken files are written straight through the base helper, which does not create the
  // folder.
  fs::create_directories(data_);
  // A torn write and an entry without its hash.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / "conflicts.json", "{\"conflicts\": [{\"item_"));
  // The manifest entry is well-formed JSON but lacks "sha256", a required record field. Decoding
  // it fails instead of skipping the entry.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / "sync_manifest.json",
                                          R"({"entries": {"a": {"revision_id": "r"}}})"));
  log::LogCapture capture;
  EXPECT_EQ(load_manifest(data_), SyncManifest{});
  EXPECT_TRUE(load_conflicts(data_).empty());
  // The messages come in call order, manifest first. Each carries the decoder's own message with
  // its line and column.
  EXPECT_THAT(
      capture.messages("quenzil_tauri_lib::local_files"),
      ElementsAre("could not decode " + (data_ / "sync_manifest.json").string() +
                      ", starting empty: missing field `sha256` at line 1 column 38",
                  "could not decode " + (data_ / "conflicts.json").string() +
                      ", starting empty: EOF while parsing a string at line 1 column 22"));
  for (const log::LogLine& line : capture.lines()) EXPECT_EQ(line.level, log::Level::Warn);
}

TEST_F(DataFilesTest, FailuresSayWhatFailed) {
  // A folder where the file must go makes the atomic write fail. save_data_file wraps that failure
  // under its own message and keeps it as the cause.
  fs::create_directories(data_ / "sync_manifest.json");  // a folder in the file's place
  auto manifest = save_manifest(SyncManifest{}, data_);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "failed to write sync_manifest.json");
  ASSERT_NE(manifest.error().cause(), nullptr);

  // Used as the data folder, this plain file is not a directory, so mkdir fails with EEXIST. The
  // is_directory recheck is false, so the error stands.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir_.file("plain-file"), "x"));
  auto conflicts = save_conflicts({}, dir_.file("plain-file"));
  ASSERT_FALSE(conflicts);
  // rfind with start position 0 only checks whether the message begins with the prefix. The rest
  // of the message holds the path and the system text.
  EXPECT_EQ(conflicts.error().message().rfind("failed to create folder ", 0), 0u)
      << conflicts.error().message();
}

}  // namespace
}  // namespace quenzil::app
