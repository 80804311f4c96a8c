/*
 * Tests the notification switches and the recording path with a recording application handle, a
 * temporary data folder for the settings file, and a manual clock. Each test builds entries from
 * one template (user2, report.docx, space Team). It then checks which toasts the handle recorded,
 * what the activity log holds, what was emitted and what was logged.
 */
#include "app/src/notifications/activity_notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using testkit::RecordedNotification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ActivityNotificationsTest : public ::testing::Test {
 protected:
  std::filesystem::path settings() const { return dir_.file("settings.json"); }
  void write_settings(std::string_view text) {
    // Written atomically so the next read sees either no file or the whole new text.
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), settings(), text));
  }
  ActivityEvent entry(ActivityKind kind, bool is_mine = false) const {
    ActivityEvent event;
    event.id = 1;
    event.kind = kind;
    event.file_name = "report.docx";
    event.by_user = "user2";
    event.space_name = "Team";
    event.is_mine = is_mine;
    return event;
  }
  std::vector<RecordedNotification> shown() const { return handle_.notifications(); }

  ::quenzil::testkit::TempDir dir_;
  // 1,709,280,000,000 ms is 2024-03-01T08:00:00Z, the stamp the recording test expects.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'000);
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
  testkit::RecordingAppHandle handle_;
};

TEST_F(ActivityNotificationsTest, WithoutASettingsFileTheDefaultSwitchesApply) {
  const ActivityKind notified[] = {ActivityKind::kUploadedRemote, ActivityKind::kDeletedRemote,
                                   ActivityKind::kUpdatedRemote, ActivityKind::kConflictDetected,
                                   ActivityKind::kSyncError};
  const ActivityKind silent[] = {ActivityKind::kLockAcquired, ActivityKind::kLockReleased,
                                 ActivityKind::kUploadedLocal, ActivityKind::kDeletedLocal,
                                 ActivityKind::kMovedLocal, ActivityKind::kDaemonStarted};
  // Lock events are off by default, and the local and daemon kinds have no switch at all.
  for (ActivityKind kind : silent) notify_activity(handle_, state_, entry(kind));
  EXPECT_THAT(shown(), IsEmpty());
  for (ActivityKind kind : notified) notify_activity(handle_, state_, entry(kind));
  EXPECT_EQ(shown().size(), std::size(notified));
  // The first notified kind is a remote upload, so the first toast names the actor and the file
  // with its space.
  EXPECT_EQ(shown()[0], (RecordedNotification{"user2 added a file", "report.docx \u00B7 Team"}));
}

TEST_F(ActivityNotificationsTest, TheSwitchesAreReadAgainForEveryEntry) {
  notify_activity(handle_, state_, entry(ActivityKind::kLockAcquired));
  EXPECT_THAT(shown(), IsEmpty());

  // The user turns lock events on and uploads off: the next entries follow.
  write_settings(R"({"notifyLockEvents": true, "notifyUploads": false})");
  notify_activity(handle_, state_, entry(ActivityKind::kLockAcquired));
  notify_activity(handle_, state_, entry(ActivityKind::kUploadedRemote));
  EXPECT_THAT(shown(), ElementsAre(RecordedNotification{"user2 checked out a file", "report.docx"}));

  // A file that does not decode counts as the defaults.
  write_settings(R"({"notifyLockEvents": "yes"})");
  // A string for notifyLockEvents makes the whole file fail to decode. Uploads are then on again
  // and lock events off, which adds one toast.
  notify_activity(handle_, state_, entry(ActivityKind::kLockAcquired));
  notify_activity(handle_, state_, entry(ActivityKind::kUploadedRemote));
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].title, "user2 added a file");
}

TEST_F(ActivityNotificationsTest, TheUsersOwnEntriesNeverNotify) {
  write_settings(R"({"notifyLockEvents": true})");
  // A conflict notifies by default and lock events are turned on here, yet is_mine suppresses
  // both.
  notify_activity(handle_, state_, entry(ActivityKind::kConflictDetected, true));
  notify_activity(handle_, state_, entry(ActivityKind::kLockAcquired, true));
  EXPECT_THAT(shown(), IsEmpty());
}

TEST_F(ActivityNotificationsTest, RecordingLogsSendsAndNotifies) {
  log::LogCapture capture;
  record_activity_and_notify(handle_, state_, ActivityKind::kSyncError, "a.txt", false,
                             "quota exceeded");
  // emit_activity takes detail before is_mine. This is the user's own local upload: it is logged
  // and emitted but never shown.
  emit_activity(handle_, state_, ActivityKind::kUploadedLocal, "b.txt", std::nullopt, true);

  // recent lists the newest first, so index 1 is the entry recorded first, with id 1.
  const auto logged = state_.activity_log->recent(10);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].id, 1u);
  EXPECT_EQ(logged[1].at, "2024-03-01T08:00:00+00:00");
  EXPECT_EQ(logged[1].file_name, "a.txt");
  EXPECT_EQ(logged[0].id, 2u);
  EXPECT_TRUE(logged[0].is_mine);

  const auto sent = handle_.payloads("sync:activity");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], activity_event_json(logged[1]));
  // Only the sync error notifies, and its detail becomes the body.
  EXPECT_THAT(shown(), ElementsAre(RecordedNotification{"Can't sync a.txt", "quota exceeded"}));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::notifications"),
              ElementsAre("notification: SyncError — Can't sync a.txt: quota exceeded"));
}

TEST_F(ActivityNotificationsTest, ANotificationThatCannotBeShownLeavesOneWarning) {
  log::LogCapture capture;
  // The handle refuses every toast, so the one conflict toast must leave exactly one warning
  // naming its title and the handle's error.
  handle_.fail_notifications(true);
  notify_activity(handle_, state_, entry(ActivityKind::kConflictDetected));
  std::vector<std::string> warnings;
  for (const auto& line : capture.lines()) {
    if (line.level == log::Level::Warn) warnings.push_back(line.message);
  }
  EXPECT_THAT(warnings, ElementsAre("notification 'Sync conflict' failed: notification refused by "
                                    "the test"));
}

}  // namespace
}  // namespace quenzil::app
