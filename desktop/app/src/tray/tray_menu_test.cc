/*
 * Tests the menu's entry table, the dispatch of each item to its recorded action, and the pause
 * item's toggling of the flag, its label and the daemon wake-up. It also tests how
 * tray_force_full_resync_task reports a failure.
 */
#include "app/src/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/tray/recording_tray_indicator.h"
#include "app/src/tray/tray_tasks.h"
#include "base/log/log_capture.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

class TrayMenuTest : public ::testing::Test {
 protected:
  // Each closure appends its tag to chosen_. They are listed in TrayActions' field order:
  // show_main_window, sync_now, force_full_resync, quit.
  TrayActions recording_actions() {
    auto record = [this](std::string what) { return [this, what] { chosen_.push_back(what); }; };
    return {record("show"), record("sync_now"), record("force_full_resync"), record("quit")};
  }

  quenzil::testkit::TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000'000);
  // The deleter does nothing, so the shared pointer never deletes the file system object it is
  // handed.
  AppState state_ = AppState::create(
      clock_, std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}), dir_.path());
  RecordingTrayIndicator indicator_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayMenuTest, HasTheEightEntriesInOrder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const TrayMenuEntry& entry : tray_menu_entries()) entries.emplace_back(entry.id, entry.label);
  EXPECT_EQ(entries, (Labels{{"open", "Open Quenzil"},
                             {"separator", ""},
                             {"sync_now", "Sync Now"},
                             {"pause_resume", "Pause Sync"},
                             {"separator", ""},
                             {"force_full_resync", "Force Full Resync"},
                             {"separator", ""},
                             {"quit", "Quit Quenzil"}}));
}

TEST_F(TrayMenuTest, EachItemRunsItsAction) {
  const TrayActions actions = recording_actions();
  // "separator" and "nothing" record nothing. No label changes either, because the pause item is
  // never chosen.
  for (const char* id : {"open", "sync_now", "force_full_resync", "quit", "separator", "nothing"}) {
    on_tray_menu_item(id, state_, indicator_, actions);
  }
  EXPECT_EQ(chosen_, (std::vector<std::string>{"show", "sync_now", "force_full_resync", "quit"}));
  EXPECT_TRUE(indicator_.labels().empty());
}

TEST_F(TrayMenuTest, PauseResumeTogglesTheFlagRelabelsAndWakesTheDaemonOnResume) {
  const TrayActions actions = recording_actions();
  on_tray_menu_item("pause_resume", state_, indicator_, actions);
  EXPECT_TRUE(state_.paused->load());
  EXPECT_EQ(indicator_.labels(), (Labels{{"pause_resume", "Resume Sync"}}));
  // Pausing leaves no wake-up behind for the daemon.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);

  on_tray_menu_item("pause_resume", state_, indicator_, actions);
  EXPECT_FALSE(state_.paused->load());
  EXPECT_EQ(indicator_.labels().back(), (std::pair<std::string, std::string>{"pause_resume", "Pause Sync"}));
  // The resume's wake-up is kept for a daemon that is busy now.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kNotified);
}

TEST_F(TrayMenuTest, TheItemDecidesByTheFlagNotByItsLabel) {
  state_.paused->store(true);  // paused through the web interface: the label still reads "Pause Sync"
  on_tray_menu_item("pause_resume", state_, indicator_, recording_actions());
  EXPECT_FALSE(state_.paused->load());
  EXPECT_EQ(indicator_.labels(), (Labels{{"pause_resume", "Pause Sync"}}));
}

TEST(TrayForceFullResyncTask, AFailureIsLoggedAndShownAsANotification) {
  log::LogCapture capture;
  testkit::RecordingAppHandle app;
  // A successful status raises no notification.
  tray_force_full_resync_task(app, [] { return base::Status(); });
  EXPECT_TRUE(app.notifications().empty());
  tray_force_full_resync_task(app, [] {
    return base::Status(std::unexpected(base::Error("not authenticated", base::Error("a cause"))));
  });
  // Only the outer error's message reaches the notification and the log, not its cause "a cause".
  EXPECT_EQ(app.notifications(),
            (std::vector<testkit::RecordedNotification>{{"Couldn't start a full resync", "not authenticated"}}));
  // The target is the same string that tray_status.cc logs under as kTarget.
  EXPECT_EQ(capture.messages("quenzil_tauri_lib::tray"),
            (std::vector<std::string>{"force full resync from tray failed: not authenticated"}));
}

}  // namespace
}  // namespace quenzil::app
