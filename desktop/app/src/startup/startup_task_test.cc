/*
 * Tests the start-up task against a temporary data folder, a real XDG autostart entry below the
 * temp folder, a session starter that records each request, and a log capture. run() returns how
 * often the window was shown. Each test checks the window, sessions, marker files, entry state and
 * logged messages after one or more runs over the same folder. Later runs see the markers that
 * earlier runs left behind.
 */
#include "app/src/startup/startup_task.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/auth/auth_config_file.h"
#include "app/src/desktop/xdg_autostart.h"
#include "app/src/paths/paths.h"
#include "base/clock.h"
#include "base/log/log_capture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

// The target that both launch-at-login steps log under; tests compare its messages in the order
// they were logged.
constexpr const char* kCommandsTarget = "quenzil_tauri_lib::commands";

// Reads the whole file, or returns an empty string when the file cannot be opened.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct StartedSession {
  uint64_t generation;
  uint64_t download_limit;
};

// Records the generation and download limit of each request instead of starting a session; the
// handle, state and sign-in are ignored.
class RecordingSessions final : public SessionStarter {
 public:
  void start(std::shared_ptr<AppHandle>, const AppState&, AuthConfig, uint64_t download_limit,
             uint64_t generation) override {
    started.push_back({generation, download_limit});
  }
  std::vector<StartedSession> started;
};

class StartupTaskTest : public testing::Test {
 protected:
  // The data folder is created up front so tests can write settings and sign-in files into it.
  StartupTaskTest()
      : state_(testkit::test_app_state(clock_, dir_.path() / "data")),
        autostart_(testkit::posix_file_system_handle(), dir_.path() / "autostart", {"/usr/bin/quenzil", "--minimized"}) {
    std::filesystem::create_directories(state_.data_dir);
  }

  void write_data_file(const std::string& name, const std::string& text) {
    std::ofstream(state_.data_dir / name) << text;
  }
  bool entry_enabled() {
    const auto enabled = autostart_.is_enabled();
    return enabled.has_value() && *enabled;
  }
  bool data_file_exists(const std::string& name) const { return std::filesystem::exists(state_.data_dir / name); }

  // Runs the task; how often the window was shown.
  int run(bool minimized, bool translocated = false) { return run_with(autostart_, minimized, translocated); }
  // Shows are counted through the shell's callback; a null app handle is passed, and the recording
  // starter never uses it.
  int run_with(LaunchAtLogin& launch_at_login, bool minimized, bool translocated = false) {
    int shown = 0;
    StartupShell shell{.show_main_window = [&] { ++shown; },
                       .launch_at_login = &launch_at_login,
                       .is_translocated = [translocated] { return translocated; }};
    run_startup_task(nullptr, state_, minimized, shell, sessions_);
    return shown;
  }

  base::ManualClock clock_;
  ::quenzil::testkit::TempDir dir_;
  AppState state_;
  XdgAutostart autostart_;
  RecordingSessions sessions_;
  log::LogCapture capture_;
};

// A launch-at-login entry whose writes can be made to fail.
class ScriptedLaunchAtLogin final : public LaunchAtLogin {
 public:
  // Reports the flag directly, so is_enabled never fails here.
  base::Result<bool> is_enabled() override { return enabled; }
  // A failing enable leaves the flag unchanged, so the entry stays off.
  base::Status enable() override {
    if (enable_fails) return base::fail("the entry cannot be written");
    enabled = true;
    return {};
  }
  base::Status disable() override {
    enabled = false;
    return {};
  }

  bool enabled = false;
  bool enable_fails = false;
};

// First run with no settings.json and no sign-in: the entry is enabled, both markers are written,
// the window shows and no session starts.
TEST_F(StartupTaskTest, AFirstStartEnablesLaunchAtLoginOnceAndShowsTheWindow) {
  EXPECT_EQ(run(/*minimized=*/false), 1);
  EXPECT_TRUE(entry_enabled());
  EXPECT_TRUE(data_file_exists("autostart_initialized"));
  EXPECT_TRUE(data_file_exists("autostart_args_v1"));
  EXPECT_TRUE(sessions_.started.empty());
  EXPECT_EQ(capture_.messages(kCommandsTarget),
            (std::vector<std::string>{"launch at login enabled (first run)",
                                      "launch-at-login entry refreshed with --minimized"}));

  // The user switched it off: a later start leaves it off.
  ASSERT_TRUE(autostart_.disable().has_value());
  // The window still shows when minimized, because no account is set up; the markers keep the task
  // from enabling the entry again.
  EXPECT_EQ(run(/*minimized=*/true), 1);
  EXPECT_FALSE(entry_enabled());
}

// An existing settings.json means this is not a first run.
TEST_F(StartupTaskTest, ExistingSettingsLeaveLaunchAtLoginAlone) {
  write_data_file("settings.json", "{}");
  run(false);
  EXPECT_FALSE(entry_enabled());
  EXPECT_FALSE(data_file_exists("autostart_initialized"));
  // Nothing to refresh; the refresh is still recorded as done.
  EXPECT_TRUE(data_file_exists("autostart_args_v1"));
}

// With the first-run marker already present, only the refresh acts: an enabled entry without
// "--minimized" is rewritten in the configured form.
TEST_F(StartupTaskTest, AnEnabledEntryOfAnOlderFormIsWrittenAgainOnce) {
  write_data_file("autostart_initialized", "");
  const auto entry = dir_.path() / "autostart" / kAutostartFileName;
  std::filesystem::create_directories(entry.parent_path());
  std::ofstream(entry) << *autostart_entry_text({"/usr/bin/quenzil"});
  run(false);
  EXPECT_EQ(read_text(entry), *autostart_entry_text({"/usr/bin/quenzil", "--minimized"}));
  EXPECT_TRUE(data_file_exists("autostart_args_v1"));

  // Done once: an entry changed afterwards is left as it is.
  std::ofstream(entry) << *autostart_entry_text({"/usr/bin/quenzil"});
  // The args marker now exists, so the older form written in between is kept.
  run(false);
  EXPECT_EQ(read_text(entry), *autostart_entry_text({"/usr/bin/quenzil"}));
}

// Translocation skips the default, with its INFO line, and skips the refresh silently; no marker
// is written, so both steps can run on a later start.
TEST_F(StartupTaskTest, FromATemporaryLocationNeitherStepRuns) {
  run(false, /*translocated=*/true);
  EXPECT_FALSE(entry_enabled());
  EXPECT_FALSE(data_file_exists("autostart_initialized"));
  EXPECT_FALSE(data_file_exists("autostart_args_v1"));
  EXPECT_EQ(capture_.messages(kCommandsTarget),
            (std::vector<std::string>{"not enabling launch at login: running from a temporary location"}));
}

// The failed default still writes its marker, and with the entry off the refresh only writes its
// own marker.
TEST_F(StartupTaskTest, AnEntryThatCannotBeWrittenIsWarnedAboutAndOnlyTheRefreshIsTriedAgain) {
  ScriptedLaunchAtLogin entry;
  entry.enable_fails = true;
  // First run: the default is tried once and recorded; with the entry still
  // off there is nothing to refresh.
  run_with(entry, false);
  EXPECT_TRUE(data_file_exists("autostart_initialized"));
  EXPECT_TRUE(data_file_exists("autostart_args_v1"));
  EXPECT_EQ(capture_.messages(kCommandsTarget),
            (std::vector<std::string>{"could not enable launch at login: the entry cannot be written"}));

  // An entry in effect that cannot be written again: no marker, so the
  // next start tries again, and succeeds.
  std::filesystem::remove(state_.data_dir / "autostart_args_v1");
  // The entry now reports enabled and the args marker is gone, so the refresh calls enable; it
  // fails and writes no marker.
  entry.enabled = true;
  capture_.clear();
  run_with(entry, false);
  EXPECT_FALSE(data_file_exists("autostart_args_v1"));
  EXPECT_EQ(capture_.messages(kCommandsTarget),
            (std::vector<std::string>{"could not refresh the launch-at-login entry: the entry cannot be written"}));
  // With writes allowed again, the retry succeeds and the marker appears.
  entry.enable_fails = false;
  capture_.clear();
  run_with(entry, false);
  EXPECT_TRUE(data_file_exists("autostart_args_v1"));
  EXPECT_EQ(capture_.messages(kCommandsTarget),
            (std::vector<std::string>{"launch-at-login entry refreshed with --minimized"}));
}

// A decodable file gives limits of 100 and 200, mirror mode and a 4096-byte budget; an undecodable
// one resets to zero limits, on-demand mode and a zero budget.
TEST_F(StartupTaskTest, SavedSettingsReachTheStateAndBadOnesGiveTheDefaults) {
  write_data_file("settings.json",
                  R"({"launchAtLogin":false,"downloadBpsLimit":100,"uploadBpsLimit":200,"notifyUploads":true,)"
                  R"("notifyConflicts":true,"notifyLockEvents":false,"notifyErrors":true,"syncMode":"mirror",)"
                  R"("storageBudgetBytes":4096})");
  run(false);
  EXPECT_EQ(*state_.bandwidth_limits->lock(), (BandwidthLimits{100, 200}));
  EXPECT_EQ(*state_.sync_mode->lock(), SyncMode::kMirror);
  EXPECT_EQ(state_.storage_budget_bytes->load(), 4096u);

  write_data_file("settings.json", "{not json");
  // Availability is on, so the default on-demand mode is kept rather than turned into mirror.
  state_.on_demand_available->store(true);
  run(false);
  EXPECT_EQ(*state_.bandwidth_limits->lock(), (BandwidthLimits{0, 0}));
  EXPECT_EQ(*state_.sync_mode->lock(), SyncMode::kOnDemand);
  EXPECT_EQ(state_.storage_budget_bytes->load(), 0u);
}

// Both an explicit onDemand and the undecoded default give mirror while availability is false, and
// on-demand once it is true.
TEST_F(StartupTaskTest, OnDemandModeWithoutAnOnDemandFileServiceRunsAsMirrorMode) {
  // Asked for in the file, and the default where none is asked for.
  for (const std::string_view text : {R"({"syncMode":"onDemand"})", "{not json"}) {
    write_data_file("settings.json", std::string(text));
    state_.on_demand_available->store(false);
    run(false);
    EXPECT_EQ(*state_.sync_mode->lock(), SyncMode::kMirror) << text;
    state_.on_demand_available->store(true);
    run(false);
    EXPECT_EQ(*state_.sync_mode->lock(), SyncMode::kOnDemand) << text;
  }
}

// A set-up account started minimized shows no window and starts one session of generation 0 with
// no download limit. A second run starts another session, because the task does not check for one
// already running.
TEST_F(StartupTaskTest, ASetUpAccountStartedMinimizedStaysHiddenAndSyncs) {
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), auth_config_path(state_.data_dir), testkit::set_up_account()).has_value());
  EXPECT_EQ(run(/*minimized=*/true), 0);
  ASSERT_EQ(sessions_.started.size(), 1u);
  EXPECT_EQ(sessions_.started[0].generation, 0u);
  EXPECT_EQ(sessions_.started[0].download_limit, 0u);
  EXPECT_TRUE(state_.auth_config->lock()->has_value());

  EXPECT_EQ(run(/*minimized=*/false), 1);
  EXPECT_EQ(sessions_.started.size(), 2u);
}

// An account with no selected spaces fails the setup test: the sign-in is still stored, but no
// session starts and the window shows despite minimized.
TEST_F(StartupTaskTest, AnAccountWithoutSpacesShowsTheWindowEvenMinimized) {
  AuthConfig account = testkit::set_up_account();
  account.selected_space_ids.clear();
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), auth_config_path(state_.data_dir), account).has_value());
  EXPECT_EQ(run(/*minimized=*/true), 1);
  EXPECT_TRUE(sessions_.started.empty());
  EXPECT_TRUE(state_.auth_config->lock()->has_value());
}

// An undecodable auth.json logs an ERROR, leaves auth_config empty and shows the window.
TEST_F(StartupTaskTest, ACorruptSignInShowsTheWindowAndLeavesTheStateSignedOut) {
  write_data_file("auth.json", "{corrupt");
  EXPECT_EQ(run(/*minimized=*/true), 1);
  EXPECT_TRUE(sessions_.started.empty());
  EXPECT_FALSE(state_.auth_config->lock()->has_value());
  const auto lines = capture_.lines();
  // Finds the first line logged under the application target by projecting on LogLine::target.
  const auto error = std::ranges::find(lines, "quenzil_tauri_lib", &log::LogLine::target);
  ASSERT_NE(error, lines.end());
  EXPECT_EQ(error->level, log::Level::Error);
  EXPECT_TRUE(error->message.starts_with("failed to load auth config: ")) << error->message;
}

}  // namespace
}  // namespace quenzil::app
