/*
 * Tests the sync-folder owner marker against the real POSIX file system with log lines captured.
 * The tests check the exact bytes recorded, each case where check says yes or no and how many log
 * lines it writes, the warning text, folders that are not UTF-8, and a record that cannot be
 * written.
 */
#include "app/src/auth/sync_folder_owner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/file_system.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using log::Level;
using log::LogLine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kFolderOwnerLogTarget = "quenzil_tauri_lib::auth::sync_folder_owner";
// The folder every case checks against; markers that differ from it by one byte count as another
// folder.
constexpr const char* kRoot = "/home/shared/Quenzil";

class SyncFolderOwnerTest : public ::testing::Test {
 protected:
  std::filesystem::path marker() const { return sync_folder_owner_path(dir_.file("data")); }

  // Writes the marker bytes as given, bypassing record_sync_folder_owner, so malformed markers can
  // be tested.
  void write_marker(const std::string& bytes) {
    std::filesystem::create_directories(dir_.file("data"));
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), marker(), bytes));
  }

  base::FileSystem& fs_ = base::posix_file_system();
  testkit::TempDir dir_;
  log::LogCapture capture_;
};

TEST_F(SyncFolderOwnerTest, RecordWritesTheNameALineFeedAndThePathAndNothingElse) {
  record_sync_folder_owner(fs_, marker(), kRoot, "Ann");
  EXPECT_EQ(marker(), dir_.file("data") / "sync_folder_owner");
  // The marker is the name, one line feed and the path, with no trailing newline.
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), marker()).value(), "Ann\n/home/shared/Quenzil");
  // The same user on the same folder is a no, and it logs nothing, so the only line below is
  // record's Info.
  EXPECT_FALSE(check_sync_folder_owner(fs_, marker(), kRoot, "Ann"));
  EXPECT_THAT(capture_.lines(),
              ElementsAre(LogLine{Level::Info, kFolderOwnerLogTarget, "sync folder at /home/shared/Quenzil recorded as 'Ann'"}));

  // Replaced whole by the next session's owner.
  record_sync_folder_owner(fs_, marker(), "/x", "bo");
  // The second record replaces the first whole; nothing of "Ann" is left.
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), marker()).value(), "bo\n/x");
}

TEST_F(SyncFolderOwnerTest, CheckSaysYesOnlyForThisFolderHeldForAnotherUser) {
  struct Case {
    std::string marker;
    std::string user;
    bool want;
  };
  // Each row gives a marker's bytes, the signed-in name and the expected answer. A yes needs the
  // same folder after trimming and a different owner.
  const Case cases[] = {
      {"ann\n/home/shared/Quenzil", "bo", true},
      {"ann\n/home/shared/Quenzil", "ann", false},
      {"ANN\n/home/shared/Quenzil", "ann", false},                  // ASCII case does not count
      {"  ann \r\n /home/shared/Quenzil\r\n", "ann", false},         // both parts are trimmed
      {"ann\n/home/shared/Quenzil", " ann", true},                   // the signed-in name is not
      {"\xC3\x89mile\n/home/shared/Quenzil", "\xC3\xA9mile", true},  // É and é differ
      {"ann\n/home/shared/quenzil", "bo", false},                    // another folder: letter case
      {"ann\n/home/shared/Quenzil/", "bo", false},                   // or a trailing separator
      {"ann\n/home/shared/Quenzil\nthird line", "bo", false},
      {"ann /home/shared/Quenzil", "bo", false},                     // no line feed
      {"ann\n/home/shared/Quenzil\xFF", "bo", false},                // not UTF-8
      {"", "bo", false},
      {"\n/home/shared/Quenzil", "bo", true},                        // an empty owner is another user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    write_marker(c.marker);
    // Clearing the capture makes each case count only its own lines: one warning for a yes, none
    // for a no.
    capture_.clear();
    EXPECT_EQ(check_sync_folder_owner(fs_, marker(), kRoot, c.user), c.want);
    EXPECT_EQ(capture_.lines().size(), c.want ? 1u : 0u);
  }
}

TEST_F(SyncFolderOwnerTest, AYesIsWarnedWithTheTrimmedOwner) {
  // Spaces around the stored owner are trimmed before the comparison and in the warning.
  write_marker(" ann \n/home/shared/Quenzil");
  EXPECT_TRUE(check_sync_folder_owner(fs_, marker(), kRoot, "bo"));
  EXPECT_THAT(capture_.lines(),
              ElementsAre(LogLine{Level::Warn, kFolderOwnerLogTarget,
                                  "sync folder at /home/shared/Quenzil holds files for 'ann', not 'bo' — not "
                                  "uploading anything found there"}));
}

TEST_F(SyncFolderOwnerTest, NoMarkerIsNoAndSilent) {
  EXPECT_FALSE(check_sync_folder_owner(fs_, marker(), kRoot, "ann"));
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

TEST_F(SyncFolderOwnerTest, AFolderThatIsNotUtf8IsRecordedAndComparedAsReplacedText) {
  // Record stores the 0xFF byte as the three UTF-8 bytes of U+FFFD. Check converts the same folder
  // the same way, so it matches and "bo" is another user.
  const std::filesystem::path root = "/home/\xFFshared";
  record_sync_folder_owner(fs_, marker(), root, "ann");
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), marker()).value(), "ann\n/home/\xEF\xBF\xBDshared");
  EXPECT_TRUE(check_sync_folder_owner(fs_, marker(), root, "bo"));
}

TEST_F(SyncFolderOwnerTest, AFailedRecordIsWarnedAndNothingElse) {
  // A folder in the marker's place makes the atomic write fail. The check that follows cannot read
  // the marker, so it answers no.
  std::filesystem::create_directories(marker());  // a folder in the marker's place
  record_sync_folder_owner(fs_, marker(), kRoot, "ann");
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Warn);
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("could not record the sync folder owner: "));
  EXPECT_THAT(lines[0].message, HasSubstr("Is a directory"));
  EXPECT_FALSE(check_sync_folder_owner(fs_, marker(), kRoot, "bo"));
}

}  // namespace
}  // namespace quenzil::app
