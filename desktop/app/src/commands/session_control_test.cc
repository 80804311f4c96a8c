/*
 * Tests the sync session commands against a fresh test AppState built from a manual clock and a
 * temporary data folder. The tests cover the list of folders a refresh touches, how refresh, pause
 * and resume wake the daemon, and how start_sync refuses an incomplete account. They also check
 * that start_sync gives each start a new generation that cancels the stop token of the one before,
 * including when two starts run at once. Log lines are checked under the
 * "quenzil_tauri_lib::commands" target, and events through a recording app handle.
 */
#include "app/src/commands/session_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/state_services/item_index_services.h"
#include "app/src/state/session_generation.h"
#include "base/log/log_capture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/recording_session_starter.h"
#include "testing/temp_dir.h"

#include <thread>

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

// Each test gets its own clock, temporary folder, state and app handle, so generations, flags and
// recorded events start from zero.
class SessionControlTest : public ::testing::Test {
 protected:
  // The clock never moves unless a test moves it, so two status snapshots taken from it compare
  // equal.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'250);
  quenzil::testkit::TempDir data_;
  AppState state_ = testkit::test_app_state(clock_, data_.path());
  std::shared_ptr<testkit::RecordingAppHandle> app_ = std::make_shared<testkit::RecordingAppHandle>();
};

// Parents are listed once each and sorted byte-wise, with the root "" first. For {"a/b.txt",
// "a/c/d.txt", "e.txt"} the parents are "a" and "a/c", and "e.txt" adds only the root. An empty
// list still gives the root.
TEST(FoldersToRefresh, TheRootThenEachParentOnceInByteOrder) {
  EXPECT_THAT(folders_to_refresh({"a/b.txt", "a/c/d.txt", "e.txt"}), ElementsAre("", "a", "a/c"));
  EXPECT_THAT(folders_to_refresh({}), ElementsAre(""));
  // 'B' (0x42) sorts before 'a' (0x61). "a" is the parent of two files and also an item itself,
  // whose parent is the root, yet it appears once.
  EXPECT_THAT(folders_to_refresh({"B/x", "a/y", "a/z", "a"}), ElementsAre("", "B", "a"));
}

TEST_F(SessionControlTest, SyncNowWakesOnlyAWaitingDaemonAndLogs) {
  IndexedItem item;
  item.item_id = "i1";
  insert_index_item(state_, "a/b.txt", item);
  log::LogCapture capture;
  // The daemon is not waiting when the refresh is requested, so the wait with a zero timeout below
  // times out.
  request_refresh(state_);
  // Not kept: a daemon that waits later is not woken by it.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("sync now: requested a refresh"));
}

// Pausing only sets the flag and leaves no pending wake, while resuming clears it and leaves a
// wake that the next wait consumes.
TEST_F(SessionControlTest, PauseIsAFlagAndResumeWakesTheDaemonOnceLater) {
  pause_sync(state_);
  EXPECT_TRUE(state_.paused->load());
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);
  resume_sync(state_);
  EXPECT_FALSE(state_.paused->load());
  // Kept for a daemon busy in its round: its next wait ends at once.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kNotified);
}

TEST_F(SessionControlTest, StartSyncRefusesWithoutACompleteAccount) {
  // With no account at all, the refusal text differs from the incomplete-setup one below.
  EXPECT_EQ(start_sync(app_, state_).error().message(), "not authenticated");
  // Builds a fully set-up account and applies one change to it, so each case lacks exactly one
  // piece: spaces, token or sync root.
  const auto incomplete = [](auto change) {
    AuthConfig config = testkit::set_up_account();
    change(config);
    return config;
  };
  const AuthConfig cases[] = {
      incomplete([](AuthConfig& c) { c.selected_space_ids.clear(); }),
      incomplete([](AuthConfig& c) { c.bearer_token.clear(); }),
      incomplete([](AuthConfig& c) { c.sync_root.clear(); }),
  };
  for (const AuthConfig& config : cases) {
    state_.auth_config->set(config);
    const base::Status started = start_sync(app_, state_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "setup not complete — select spaces and sync folder first");
  }
  // A refused start neither advances the generation nor sends an event.
  EXPECT_EQ(state_.session_generation->load(), 0u);
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SessionControlTest, StartSyncHandsTheAccountToTheStarterUnderANewGeneration) {
  auto starter = std::make_shared<testkit::RecordingSessionStarter>();
  state_.session_starter->set(starter);
  state_.bandwidth_limits->set(BandwidthLimits{.download_bps = 4096, .upload_bps = 512});
  // The stop token of generation 0 is taken before the start; the start must cancel it, which is
  // how a running session learns it was replaced.
  const rt::CancelToken before = session_stop_token(state_, 0);
  state_.auth_config->set(testkit::set_up_account());
  log::LogCapture capture;

  ASSERT_TRUE(start_sync(app_, state_));
  // The starter receives the server URL, the sync root, the download limit (4096 from the limits
  // set above) and generation 1.
  EXPECT_THAT(starter->started(),
              ElementsAre(testkit::StartedSession{"http://127.0.0.1:1", "/tmp/quenzil-sync", 4096, 1}));
  EXPECT_TRUE(before.is_cancelled());
  EXPECT_THAT(app_->payloads("auth:state_changed"), ::testing::SizeIs(1));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"), ElementsAre("sync daemon started"));
}

// Both threads join at the end of the block (std::jthread), so both results are set before the
// checks. The starter's order is unknown, but the generations must be exactly 1 and 2.
TEST_F(SessionControlTest, TwoStartsAtOnceGiveTwoSessionsOfWhichTheLaterIsCurrent) {
  auto starter = std::make_shared<testkit::RecordingSessionStarter>();
  state_.session_starter->set(starter);
  state_.auth_config->set(testkit::set_up_account());
  base::Status first;
  base::Status second;
  {
    std::jthread a([&] { first = start_sync(app_, state_); });
    std::jthread b([&] { second = start_sync(app_, state_); });
  }
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const std::vector<testkit::StartedSession> started = starter->started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_THAT((std::vector<uint64_t>{started[0].generation, started[1].generation}),
              ::testing::UnorderedElementsAre(1u, 2u));
  // Generation 2 is current and only generation 1's stop token is cancelled, whichever thread took
  // which number.
  EXPECT_TRUE(is_current_session(state_, 2));
  EXPECT_TRUE(session_stop_token(state_, 1).is_cancelled());
  EXPECT_FALSE(session_stop_token(state_, 2).is_cancelled());
  EXPECT_EQ(app_->count("auth:state_changed"), 2u);
}

TEST_F(SessionControlTest, StatusAndSetupAnswerWhatTheStateHolds) {
  // On a fresh state the status equals a fresh snapshot at the clock's reading, and with no
  // account setup is incomplete.
  EXPECT_EQ(get_status(state_), StatusSnapshot::fresh(*clock_));
  EXPECT_FALSE(is_setup_complete(state_));
  state_.auth_config->set(testkit::set_up_account());
  EXPECT_TRUE(is_setup_complete(state_));
}

}  // namespace
}  // namespace quenzil::app
