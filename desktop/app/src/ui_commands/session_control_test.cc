/*
 * Tests the session commands against an AppState built on a fixed clock and a temporary data
 * folder. A RecordingAppHandle stands in for the application and records the events sent to it,
 * and a RecordingStarter stands in for the session runner and records each start it is asked for.
 * The tests check the folders picked for a refresh, how the daemon is woken or paused, when
 * start_sync refuses, and the status and setup answers.
 */
#include "app/ui_commands/session_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/local_state/item_index_services.h"
#include "base/log/log_capture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

class SessionControlTest : public ::testing::Test {
 protected:
  // A fixed start time, so that get_status can be compared with StatusSnapshot::fresh on the same
  // clock.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'250);
  quenzil::testkit::TempDir data_;
  AppState state_ = testkit::test_app_state(clock_, data_.path());
  // Records the events sent to the app, so tests can count or check them.
  std::shared_ptr<testkit::RecordingAppHandle> app_ = std::make_shared<testkit::RecordingAppHandle>();
};

// For {"a/b.txt", "a/c/d.txt", "e.txt"}: the root "" always comes first, then "a" and "a/c" once
// each; "e.txt" adds nothing past the root.
TEST(FoldersToRefresh, TheRootThenEachParentOnceInByteOrder) {
  EXPECT_THAT(folders_to_refresh({"a/b.txt", "a/c/d.txt", "e.txt"}), ElementsAre("", "a", "a/c"));
  EXPECT_THAT(folders_to_refresh({}), ElementsAre(""));
  // Byte order puts "B" (0x42) before "a" (0x61); the bare "a" has only the root as its parent.
  EXPECT_THAT(folders_to_refresh({"B/x", "a/y", "a/z", "a"}), ElementsAre("", "B", "a"));
}

TEST_F(SessionControlTest, SyncNowWakesOnlyAWaitingDaemonAndLogs) {
  IndexedItem item;
  item.item_id = "i1";
  insert_index_item(state_, "a/b.txt", item);
  log::LogCapture capture;
  request_refresh(state_);
  // Not kept: a daemon that waits later is not woken by it.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("sync now: requested a refresh"));
}

TEST_F(SessionControlTest, PauseIsAFlagAndResumeWakesTheDaemonOnceLater) {
  pause_sync(state_);
  EXPECT_TRUE(state_.paused->load());
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);
  resume_sync(state_);
  EXPECT_FALSE(state_.paused->load());
  // Kept for a daemon busy in its round: its next wait ends at once.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kNotified);
}

// With no account at all, the message differs from the one for an incomplete account.
TEST_F(SessionControlTest, StartSyncRefusesWithoutACompleteAccount) {
  EXPECT_EQ(start_sync(app_, state_).error().message(), "not authenticated");
  // Builds a complete account and then clears one field, so each case lacks exactly one item.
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
  // Each refusal comes before a generation is taken or any event is sent.
  EXPECT_EQ(state_.session_generation->load(), 0u);
  EXPECT_TRUE(app_->events().empty());
}

// What the application's session runner would have been asked.
struct RecordingStarter : SessionStarter {
  struct Start {
    std::string token;
    uint64_t download_limit;
    uint64_t generation;
  };
  // One entry per start call, in call order.
  std::vector<Start> starts;
  void start(std::shared_ptr<AppHandle>, const AppState&, AuthConfig auth, uint64_t download_limit,
             uint64_t generation) override {
    starts.push_back({auth.bearer_token, download_limit, generation});
  }
};

// Each start_sync takes the next generation (1, then 2), passes download_bps as the limit, and
// sends one auth:state_changed.
TEST_F(SessionControlTest, StartSyncHandsANewGenerationToTheSessionStarter) {
  auto starter = std::make_shared<RecordingStarter>();
  state_.session_starter->set(starter);
  state_.auth_config->set(testkit::set_up_account());
  state_.bandwidth_limits->set(BandwidthLimits{.download_bps = 2048, .upload_bps = 0});
  ASSERT_TRUE(start_sync(app_, state_));
  ASSERT_TRUE(start_sync(app_, state_));
  ASSERT_EQ(starter->starts.size(), 2u);
  EXPECT_EQ(starter->starts[0].token, testkit::set_up_account().bearer_token);
  EXPECT_EQ(starter->starts[0].download_limit, 2048u);
  EXPECT_EQ(starter->starts[0].generation, 1u);
  EXPECT_EQ(starter->starts[1].generation, 2u);
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_EQ(app_->count("auth:state_changed"), 2u);
}

TEST_F(SessionControlTest, StatusAndSetupAnswerWhatTheStateHolds) {
  EXPECT_EQ(get_status(state_), StatusSnapshot::fresh(*clock_));
  EXPECT_FALSE(is_setup_complete(state_));
  state_.auth_config->set(testkit::set_up_account());
  EXPECT_TRUE(is_setup_complete(state_));
}

}  // namespace
}  // namespace quenzil::app
