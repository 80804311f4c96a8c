/*
 * Tests the data-file functions against the real POSIX file system in a fresh temporary folder
 * whose "data" subfolder does not exist at the start, so each save also exercises creating it. The
 * tests cover the exact bytes written, round trips, quiet empty loads for missing files, warnings
 * for damaged files, the wording of save errors, and a crash injected at each file-system call
 * during a save.
 */
#include "app/src/sync_files/data_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/src/sync_files/sync_manifest_json.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/fs/crash_points.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class DataFilesTest : public ::testing::Test {
 protected:
  base::FileSystem& fs_ = base::posix_file_system();
  quenzil::testkit::TempDir dir_;
  // The path only; nothing creates the folder until a save or a test does.
  const fs::path data_ = dir_.file("data");
};

TEST_F(DataFilesTest, SavesCreateThePrivateDataFolderAndWriteTheFiles) {
  ASSERT_TRUE(save_manifest(fs_, SyncManifest{}, data_));
  ASSERT_TRUE(save_conflicts(fs_, {}, data_));
  struct stat info {};
  ASSERT_EQ(::stat(data_.c_str(), &info), 0);
  // Masking with 0777 compares only the permission bits, ignoring the file-type bits in st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "sync_manifest.json"), "{\n  \"entries\": {}\n}");
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "conflicts.json"), "{\n  \"conflicts\": []\n}");
  // Nothing but the two files: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 2);
}

TEST_F(DataFilesTest, LoadsWhatWasSaved) {
  SyncManifest manifest;
  // The manifest gets one entry, so the round trip compares more than an empty object.
  manifest.record_content("Docs/a.txt", "r1", "bytes");
  const std::vector<ConflictRecord> conflicts = {
      ConflictRecord{"i", "Docs/a.txt", "r2", "a (conflicted 2024-05-01).txt",
                     "2024-05-01T10:00:00+00:00", "pending"}};
  ASSERT_TRUE(save_manifest(fs_, manifest, data_));
  ASSERT_TRUE(save_conflicts(fs_, conflicts, data_));
  // Equality compares the whole manifest and the whole list, not just their sizes.
  EXPECT_EQ(load_manifest(fs_, data_), manifest);
  EXPECT_EQ(load_conflicts(fs_, data_), conflicts);
  EXPECT_EQ(sync_manifest_path(data_), data_ / "sync_manifest.json");
  EXPECT_EQ(conflicts_path(data_), data_ / "conflicts.json");
}

TEST_F(DataFilesTest, AManifestOfManyPiecesIsSavedByteForByte) {
  SyncManifest manifest;
  for (int i = 0; i < 3000; ++i) {
    manifest.record_content("Docs/file-" + std::to_string(i) + ".txt", "r" + std::to_string(i), std::to_string(i));
  }
  ASSERT_TRUE(save_manifest(fs_, manifest, data_));
  // save_manifest writes through write_sync_manifest_json into a sink; comparing with
  // sync_manifest_to_json checks that both encoders give the same bytes for 3000 entries.
  EXPECT_EQ(base::read_whole_file(fs_, data_ / "sync_manifest.json").value(), sync_manifest_to_json(manifest));
  EXPECT_EQ(load_manifest(fs_, data_), manifest);
}

TEST_F(DataFilesTest, MissingFilesLoadEmptyQuietly) {
  // The capture starts before the loads, so an empty capture shows that missing files log nothing.
  log::LogCapture capture;
  EXPECT_EQ(load_manifest(fs_, data_), SyncManifest{});
  EXPECT_TRUE(load_conflicts(fs_, data_).empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(DataFilesTest, DamagedFilesLoadEmptyWithAWarning) {
  fs::create_directories(data_);
  // A torn write and an entry without its hash.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / "conflicts.json", "{\"conflicts\": [{\"item_"));
  // The entry has a revision but no "sha256" member, so the manifest fails to decode.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / "sync_manifest.json",
                                          R"({"entries": {"a": {"revision_id": "r"}}})"));
  log::LogCapture capture;
  EXPECT_EQ(load_manifest(fs_, data_), SyncManifest{});
  EXPECT_TRUE(load_conflicts(fs_, data_).empty());
  // One warning per file, in load order, each naming the file and the decoder's message with its
  // position.
  EXPECT_THAT(
      capture.messages("quenzil_tauri_lib::local_files"),
      ElementsAre("could not decode " + (data_ / "sync_manifest.json").string() +
                      ", starting empty: missing field `sha256` at line 1 column 38",
                  "could not decode " + (data_ / "conflicts.json").string() +
                      ", starting empty: EOF while parsing a string at line 1 column 22"));
  for (const log::LogLine& line : capture.lines()) EXPECT_EQ(line.level, log::Level::Warn);
}

TEST_F(DataFilesTest, FailuresSayWhatFailed) {
  // A folder at the file's name makes the atomic write fail after the data folder check has
  // passed.
  fs::create_directories(data_ / "sync_manifest.json");  // a folder in the file's place
  auto manifest = save_manifest(fs_, SyncManifest{}, data_);
  ASSERT_FALSE(manifest);
  // The top message is only the file name prefix; the cause is kept separately and must be
  // present.
  EXPECT_EQ(manifest.error().message(), "failed to write sync_manifest.json");
  ASSERT_NE(manifest.error().cause(), nullptr);

  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir_.file("plain-file"), "x"));
  // The data folder path is a plain file, so the folder check fails first and its own error comes
  // back unwrapped, not as "failed to write".
  auto conflicts = save_conflicts(fs_, {}, dir_.file("plain-file"));
  ASSERT_FALSE(conflicts);
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(conflicts.error().message().rfind("failed to create folder ", 0), 0u)
      << conflicts.error().message();
}

// A crash at any moment of a save leaves the old list or the new one, whole:
// never a file that loads empty and forgets every entry.
TEST_F(DataFilesTest, ACrashDuringASaveKeepsTheOldOrTheNewFile) {
  SyncManifest old_manifest;
  old_manifest.record_content("Docs/a.txt", "r1", "old bytes");
  SyncManifest new_manifest = old_manifest;
  new_manifest.record_content("Docs/b.txt", "r7", "new bytes");
  const std::vector<ConflictRecord> old_conflicts = {
      ConflictRecord{"i", "Docs/a.txt", "r2", "a (conflicted 2024-05-01).txt", "2024-05-01T10:00:00+00:00", "pending"}};
  std::vector<ConflictRecord> new_conflicts = old_conflicts;
  new_conflicts.push_back(
      ConflictRecord{"j", "Docs/b.txt", "r3", "b (conflicted 2024-05-02).txt", "2024-05-02T10:00:00+00:00", "pending"});

  // Each crash run starts from a fresh data folder holding the old manifest and the old list.
  const auto prepare = [&] {
    fs::remove_all(data_);
    ASSERT_TRUE(save_manifest(fs_, old_manifest, data_));
    ASSERT_TRUE(save_conflicts(fs_, old_conflicts, data_));
  };
  {
    SCOPED_TRACE("sync_manifest.json");
    // As used here, crash_at_each_call takes the setup, a save through a faulty file system that
    // returns whether the save reported success, and a check given that result.
    quenzil::testkit::crash_at_each_call(
        fs_, prepare, [&](base::FileSystem& faulty) { return save_manifest(faulty, new_manifest, data_).has_value(); },
        [&](bool written) {
          const SyncManifest after = load_manifest(fs_, data_);
          // A reported success must leave the new content. A failed save may leave either the old
          // or the new content, but never an empty or mixed file.
          if (written) {
            EXPECT_EQ(after, new_manifest);
          } else {
            EXPECT_TRUE(after == old_manifest || after == new_manifest);
          }
        });
  }
  {
    SCOPED_TRACE("conflicts.json");
    quenzil::testkit::crash_at_each_call(
        fs_, prepare, [&](base::FileSystem& faulty) { return save_conflicts(faulty, new_conflicts, data_).has_value(); },
        [&](bool written) {
          // load_conflicts goes through the healthy file system, so it reads what the interrupted
          // save left on disk.
          const std::vector<ConflictRecord> after = load_conflicts(fs_, data_);
          if (written) {
            EXPECT_EQ(after, new_conflicts);
          } else {
            EXPECT_TRUE(after == old_conflicts || after == new_conflicts);
          }
        });
  }
}

}  // namespace
}  // namespace quenzil::app
