#include "app/src/settings/settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

std::string read_text(const std::filesystem::path& path) {
  return base::read_whole_file(base::posix_file_system(), path).value_or("<unreadable>");
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

const UserSettings kMirror{true, 10, 20, false, true, true, false, SyncMode::kMirror, 30};

TEST(SettingsFile, MissingOrUndecodableGivesTheDefaultsSilently) {
  testkit::TempDir dir;
  base::FileSystem& fs = base::posix_file_system();
  EXPECT_FALSE(load_user_settings(fs, dir.path()));
  EXPECT_EQ(load_user_settings_or_defaults(fs, dir.path()), UserSettings{});

  // One wrong field spoils the whole record: the valid ones are not kept.
  write_text(dir.file("settings.json"),
             R"({"launchAtLogin": true, "uploadBpsLimit": 9, "notifyUploads": false,
                 "notifyConflicts": true, "notifyLockEvents": true, "notifyErrors": true})");
  const auto refused = load_user_settings(fs, dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "missing field `downloadBpsLimit` at line 2 column 89");
  EXPECT_EQ(load_user_settings_or_defaults(fs, dir.path()), UserSettings{});
}

TEST(SettingsFile, SaveCreatesAPrivateDataFolderAndReadsBack) {
  testkit::TempDir dir;
  base::FileSystem& fs = base::posix_file_system();
  const auto data_dir = dir.file("a/Quenzil");
  ASSERT_TRUE(save_user_settings(fs, data_dir, kMirror));

  EXPECT_EQ(read_text(data_dir / "settings.json"), user_settings_file_text(kMirror));
  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(::stat(data_dir.c_str(), &folder), 0);
  ASSERT_EQ(::stat((data_dir / "settings.json").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const auto read = load_user_settings(fs, data_dir);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, kMirror);
}

// A crash at any step of a save leaves the old record or the new one: never
// a torn file that the next start would read as the defaults, which would
// switch a mirror folder to on-demand mode without the reset it needs.
TEST(SettingsFile, ACrashAtAnyStepOfASaveKeepsTheOldOrTheNewRecord) {
  const UserSettings on_demand{false, 0, 0, true, true, false, true, SyncMode::kOnDemand, 0};
  for (int crash_at = 1;; ++crash_at) {
    SCOPED_TRACE(crash_at);
    testkit::TempDir dir;
    testkit::FaultInjectingFileSystem fs(base::posix_file_system());
    ASSERT_TRUE(save_user_settings(fs, dir.path(), kMirror));
    fs.simulate_crash();

    const int before = fs.total_calls();
    fs.fail_from_call(crash_at, EIO);
    const bool saved = save_user_settings(fs, dir.path(), on_demand).has_value();
    const bool reached = fs.total_calls() - before >= crash_at;
    fs.simulate_crash();

    const auto read = load_user_settings(fs, dir.path());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(*read == kMirror || *read == on_demand);
    if (saved) {
      EXPECT_EQ(*read, on_demand);
    }
    if (!reached) break;  // the save ran to its end before the crash point
  }
}

}  // namespace
}  // namespace quenzil::app
