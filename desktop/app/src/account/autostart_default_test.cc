/*
 * Checks the temporary-location rule and the two one-time start-up steps against a data folder
 * inside a temporary directory, an in-memory launch-at-login entry and the captured log lines of
 * the account target. The fixture tests call both steps in start-up order and read the markers and
 * log lines they leave; some put a settings file, a failing entry or a plain file in the way
 * first.
 */
#include "app/src/account/autostart_default.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/log/log_capture.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// An absolute path outside the temporary folders, so the location rule lets both steps run.
const std::optional<fs::path> kInstalled = fs::path("/usr/bin/quenzil");

class AutostartDefaultTest : public ::testing::Test {
 protected:
  bool marker(const char* name) const { return fs::exists(data_dir_ / name); }
  // The same target as kAccountLogTarget; only lines of that target are compared.
  std::vector<std::string> logged() const { return capture_.messages("quenzil_tauri_lib::commands"); }

  quenzil::testkit::TempDir dir_;
  fs::path data_dir_ = dir_.file("Quenzil");
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'000), data_dir_);
  testkit::MemoryLaunchAtLogin launch_;
  log::LogCapture capture_;
};

TEST(TemporaryLocation, IsAnUnknownProgramOrOneUnderTheTemporaryFolders) {
  EXPECT_TRUE(runs_from_temporary_location(std::nullopt));
  // A relative path counts as unknown, hence temporary.
  EXPECT_TRUE(runs_from_temporary_location(fs::path("quenzil")));
  EXPECT_TRUE(runs_from_temporary_location(fs::path("/tmp/.mount_Quenz1/usr/bin/quenzil")));
  EXPECT_TRUE(runs_from_temporary_location(fs::path("/var/tmp/quenzil")));
  // Caught only because the path is normalised to /tmp/quenzil before the prefix check.
  EXPECT_TRUE(runs_from_temporary_location(fs::path("/opt/../tmp/quenzil")));
  EXPECT_FALSE(runs_from_temporary_location(fs::path("/usr/bin/quenzil")));
  // A "tmp" folder elsewhere does not match; only the leading prefixes count.
  EXPECT_FALSE(runs_from_temporary_location(fs::path("/home/ann/tmp/quenzil")));
}

TEST_F(AutostartDefaultTest, AFirstStartEnablesThenRefreshesTheEntryOnce) {
  apply_autostart_default(state_, launch_, kInstalled);
  refresh_autostart_args(state_, launch_, kInstalled);
  // The refresh saw the entry just enabled and registered it again, hence its own log line.
  EXPECT_TRUE(launch_.enabled());
  EXPECT_TRUE(marker(kAutostartInitializedMarker));
  EXPECT_TRUE(marker(kAutostartArgsMarker));
  EXPECT_THAT(logged(), ElementsAre("launch at login enabled (first run)",
                                    "launch-at-login entry refreshed with --minimized"));

  // Done once per data folder: a user's later choice stays.
  launch_.set_enabled(false);
  capture_.clear();
  // Both markers now exist, so neither step touches the disabled entry or logs anything.
  apply_autostart_default(state_, launch_, kInstalled);
  refresh_autostart_args(state_, launch_, kInstalled);
  EXPECT_FALSE(launch_.enabled());
  EXPECT_THAT(logged(), ElementsAre());
}

TEST_F(AutostartDefaultTest, ASettingsFileMeansNoFirstRun) {
  fs::create_directories(data_dir_);
  // Any existing settings.json means this is not a first run, whatever it holds.
  std::ofstream(data_dir_ / "settings.json") << "{}";
  apply_autostart_default(state_, launch_, kInstalled);
  EXPECT_FALSE(launch_.enabled());
  EXPECT_FALSE(marker(kAutostartInitializedMarker));
  // A disabled entry needs no refresh; the refresh is still done.
  refresh_autostart_args(state_, launch_, kInstalled);
  EXPECT_FALSE(launch_.enabled());
  EXPECT_TRUE(marker(kAutostartArgsMarker));
  EXPECT_THAT(logged(), ElementsAre());
}

TEST_F(AutostartDefaultTest, FromATemporaryLocationNothingIsRegisteredOrRecorded) {
  apply_autostart_default(state_, launch_, fs::path("/tmp/.mount_x/quenzil"));
  refresh_autostart_args(state_, launch_, std::nullopt);
  EXPECT_FALSE(launch_.enabled());
  EXPECT_FALSE(marker(kAutostartInitializedMarker));
  EXPECT_FALSE(marker(kAutostartArgsMarker));
  EXPECT_THAT(logged(), ElementsAre("not enabling launch at login: running from a temporary location"));
}

TEST_F(AutostartDefaultTest, ARefusedEnableIsRecordedAtFirstRunButRetriedByTheRefresh) {
  // Every call on the memory entry now fails, is_enabled included.
  launch_.fail_calls(true);
  apply_autostart_default(state_, launch_, kInstalled);
  // The marker is written despite the refusal, so the first-run default is not tried again.
  EXPECT_TRUE(marker(kAutostartInitializedMarker));
  // The entry's state cannot be read: treated as not in effect.
  refresh_autostart_args(state_, launch_, kInstalled);
  EXPECT_TRUE(marker(kAutostartArgsMarker));
  // The refresh adds no line: is_enabled failed, value_or(false) skipped the enable, and the
  // marker was written.
  EXPECT_THAT(logged(), ElementsAre("could not enable launch at login: launch at login refused by the test"));

  // An entry in effect whose re-registration fails keeps no marker.
  fs::remove(data_dir_ / kAutostartArgsMarker);
  // Reads as enabled but refuses re-registration, to reach the early return in
  // refresh_autostart_args.
  struct RefusingEnable final : LaunchAtLogin {
    base::Result<bool> is_enabled() override { return true; }
    base::Status enable() override { return base::fail("no autostart folder"); }
    base::Status disable() override { return {}; }
  } refusing;
  capture_.clear();
  refresh_autostart_args(state_, refusing, kInstalled);
  EXPECT_FALSE(marker(kAutostartArgsMarker));
  EXPECT_THAT(logged(), ElementsAre("could not refresh the launch-at-login entry: no autostart folder"));
}

TEST_F(AutostartDefaultTest, AMarkerThatCannotBeWrittenIsWarnedAbout) {
  // A file where the data folder should be.
  std::ofstream(data_dir_.string()) << "x";
  apply_autostart_default(state_, launch_, kInstalled);
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[0], "launch at login enabled (first run)");
  // Only the start is checked: the rest is the file system's error chain.
  EXPECT_THAT(logged()[1], ::testing::StartsWith("could not record the autostart default: "));
}

}  // namespace
}  // namespace quenzil::app
