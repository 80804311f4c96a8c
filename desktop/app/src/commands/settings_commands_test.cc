/*
 * Tests the settings commands against a test state that offers on-demand mode and a recording
 * command host whose desktop entry can be enabled or made to fail. They check how get_settings
 * merges "settings.json" with the entry, and the exact text save_settings writes. They also check
 * what a save leaves applied when it fails at each stage, and when a mode change restarts sync.
 * Log lines come from the "quenzil_tauri_lib::commands" target.
 */
#include "app/src/commands/settings_commands.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"

#include <fstream>

#include "app/src/settings/settings_file.h"
#include "base/log/log_capture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read_text(const std::filesystem::path& path) {
  // A missing or unreadable file yields "<unreadable>", so a comparison fails with a visible value
  // instead of an error.
  return base::read_whole_file(base::posix_file_system(), path).value_or("<unreadable>");
}

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // A process that serves files on demand, unless a test says otherwise.
  SettingsCommandsTest() { state_.on_demand_available->store(true); }

  std::vector<std::string> logged() { return capture_.messages("quenzil_tauri_lib::commands"); }

  quenzil::testkit::TempDir dir_;
  // The data folder is not created here: the first save creates it, and one test checks that it
  // still does not exist.
  std::filesystem::path data_dir_ = dir_.file("Quenzil");
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'000), data_dir_);
  testkit::RecordingCommandHost host_;
  log::LogCapture capture_;
};

TEST_F(SettingsCommandsTest, WithoutAFileTheDefaultsHoldAndLaunchAtLoginIsTheEntrysState) {
  EXPECT_EQ(get_settings(state_, host_.launch_at_login()), UserSettings{});
  // With no file the defaults hold, and launchAtLogin follows the entry both ways, including false
  // when the entry fails.
  host_.shell()->launch_at_login.set_enabled(true);
  UserSettings expected;
  expected.launch_at_login = true;
  EXPECT_EQ(get_settings(state_, host_.launch_at_login()), expected);
  // The entry cannot be read: not enabled.
  host_.shell()->launch_at_login.fail_calls(true);
  EXPECT_FALSE(get_settings(state_, host_.launch_at_login()).launch_at_login);
}

TEST_F(SettingsCommandsTest, TheFilesLaunchAtLoginGivesWayToTheEntry) {
  std::filesystem::create_directories(data_dir_);
  std::ofstream(data_dir_ / "settings.json")
      << R"({"launchAtLogin": true, "downloadBpsLimit": 7, "uploadBpsLimit": 8, "notifyUploads": false,
            "notifyConflicts": true, "notifyLockEvents": true, "notifyErrors": true, "syncMode": "mirror"})";
  // The file says launchAtLogin is true but the entry is off, so the result is false, while the
  // other fields come from the file.
  const UserSettings read = get_settings(state_, host_.launch_at_login());
  EXPECT_FALSE(read.launch_at_login);
  EXPECT_EQ(read.download_bps_limit, 7u);
  EXPECT_EQ(read.sync_mode, SyncMode::kMirror);
}

TEST_F(SettingsCommandsTest, SavingAppliesTheRecordAndWritesTheFile) {
  UserSettings settings;
  settings.launch_at_login = true;
  settings.download_bps_limit = 1'000;
  settings.upload_bps_limit = 2'000;
  // The largest uint64_t value must survive both the state and the JSON text unchanged.
  settings.storage_budget_bytes = 18446744073709551615ull;
  ASSERT_TRUE(save_settings(state_, host_, settings));
  EXPECT_TRUE(host_.shell()->launch_at_login.enabled());
  EXPECT_EQ(state_.bandwidth_limits->get(), (BandwidthLimits{1'000, 2'000}));
  EXPECT_EQ(state_.storage_budget_bytes->load(), 18446744073709551615ull);
  // The file is written with two-space indentation and keys in this fixed order. The defaults show
  // here: uploads, conflicts and errors notify, lock events do not, and the mode is onDemand.
  EXPECT_EQ(read_text(data_dir_ / "settings.json"),
            "{\n  \"launchAtLogin\": true,\n  \"downloadBpsLimit\": 1000,\n  \"uploadBpsLimit\": 2000,\n"
            "  \"notifyUploads\": true,\n  \"notifyConflicts\": true,\n  \"notifyLockEvents\": false,\n"
            "  \"notifyErrors\": true,\n  \"syncMode\": \"onDemand\",\n"
            "  \"storageBudgetBytes\": 18446744073709551615\n}");
  EXPECT_EQ(load_user_settings(*state_.fs, data_dir_).value(), settings);
  // The same mode again: the line is logged, nothing restarts.
  EXPECT_THAT(logged(), ElementsAre("files-on-demand: requested=OnDemand effective=OnDemand "
                                    "provider_compiled_in=true"));
  EXPECT_EQ(state_.session_generation->load(), 0u);

  settings.launch_at_login = false;
  ASSERT_TRUE(save_settings(state_, host_, settings));
  EXPECT_FALSE(host_.shell()->launch_at_login.enabled());
}

TEST_F(SettingsCommandsTest, OnDemandModeWithoutAnOnDemandFileServiceIsSavedButRunsAsMirror) {
  // The process cannot serve files on demand and already runs mirror, so a request for on-demand
  // is written to the file as asked but stays mirror in effect.
  state_.on_demand_available->store(false);
  state_.sync_mode->set(SyncMode::kMirror);
  UserSettings settings;
  settings.sync_mode = SyncMode::kOnDemand;
  ASSERT_TRUE(save_settings(state_, host_, settings));
  EXPECT_EQ(load_user_settings(*state_.fs, data_dir_).value().sync_mode, SyncMode::kOnDemand);
  EXPECT_EQ(state_.sync_mode->get(), SyncMode::kMirror);
  // Nothing changed in effect: no restart.
  EXPECT_THAT(logged(), ElementsAre("files-on-demand: requested=OnDemand effective=Mirror provider_compiled_in=true"));
  EXPECT_EQ(state_.session_generation->load(), 0u);
}

TEST_F(SettingsCommandsTest, ARefusedLaunchAtLoginChangesNothing) {
  // The entry fails, so nothing after it runs: the limits and mode keep their defaults, and the
  // data folder is never created.
  host_.shell()->launch_at_login.fail_calls(true);
  UserSettings settings;
  settings.download_bps_limit = 5;
  settings.sync_mode = SyncMode::kMirror;
  EXPECT_EQ(save_settings(state_, host_, settings).error().message(), "launch at login refused by the test");
  EXPECT_EQ(state_.bandwidth_limits->get(), BandwidthLimits{});
  EXPECT_EQ(state_.sync_mode->get(), SyncMode::kOnDemand);
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
}

TEST_F(SettingsCommandsTest, AFileThatCannotBeWrittenFailsAfterTheValuesTookEffect) {
  // A plain file where the data folder should be makes the write fail after the limits and mode
  // were already applied.
  std::ofstream(data_dir_) << "a file where the data folder should be";
  UserSettings settings;
  settings.sync_mode = SyncMode::kMirror;
  settings.upload_bps_limit = 9;
  const base::Status saved = save_settings(state_, host_, settings);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message(), HasSubstr(data_dir_.string()));
  EXPECT_EQ(state_.sync_mode->get(), SyncMode::kMirror);
  EXPECT_EQ(state_.bandwidth_limits->get().upload_bps, 9u);
  // Nothing is logged because the provider step and the restart come after the write.
  EXPECT_TRUE(logged().empty());
}

TEST_F(SettingsCommandsTest, AModeChangeRestartsOnlyAFullySetUpAccount) {
  UserSettings mirror;
  mirror.sync_mode = SyncMode::kMirror;
  // On-demand to mirror is a real change, but with no account the resync fails and is only logged.
  ASSERT_TRUE(save_settings(state_, host_, mirror));
  EXPECT_THAT(logged(), ElementsAre("files-on-demand: requested=Mirror effective=Mirror provider_compiled_in=true",
                                    "sync mode changed to Mirror; restarting sync",
                                    "restarting sync after a mode change failed: not authenticated"));
  AuthConfig incomplete = testkit::set_up_account();
  incomplete.selected_space_ids.clear();
  state_.auth_config->set(incomplete);
  capture_.clear();
  // Default settings switch back to on-demand, and the account lacking spaces fails the setup
  // test. The generation stays 0 because both refusals return before the reset.
  ASSERT_TRUE(save_settings(state_, host_, UserSettings{}));
  EXPECT_THAT(logged().back(), "restarting sync after a mode change failed: setup not complete — nothing to "
                               "resync yet");
  EXPECT_EQ(state_.session_generation->load(), 0u);
}

TEST_F(SettingsCommandsTest, AFullResyncKeepsThePauseAndTheActivity) {
  // A full account, a pause and one activity entry, to show the resync keeps the last two.
  state_.auth_config->set(testkit::set_up_account());
  state_.paused->store(true);
  ActivityEvent event;
  event.id = state_.activity_log->take_id();
  state_.activity_log->push(event);
  UserSettings mirror;
  mirror.sync_mode = SyncMode::kMirror;
  ASSERT_TRUE(save_settings(state_, host_, mirror));
  EXPECT_TRUE(state_.paused->load());
  EXPECT_EQ(state_.activity_log->size(), 1u);
  // One for the reset, one for the new session.
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_EQ(logged().back(), "force full resync: daemon restarted for a full re-list (paused=true)");
  // A single status event is expected from the whole save.
  EXPECT_EQ(host_.shell()->app->payloads("sync:status_changed").size(), 1u);
}

}  // namespace
}  // namespace quenzil::app
