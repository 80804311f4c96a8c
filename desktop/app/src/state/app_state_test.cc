/*
 * Tests the application state and its event sending. Each state is built on a manual clock at
 * kNowMs, in a temporary folder, with the POSIX file system, so every time is fixed. The checks
 * cover a fresh state's starting values, notifiers that start empty, copies that share every
 * value, a handle slot that keeps its first handle, and events sent as compact JSON, where a
 * refused event is dropped with one warning and a broken byte is replaced.
 */
#include "app/src/state/app_state.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/app_state/recording_app_handle.h"
#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

// Milliseconds since the epoch; the fresh status's updated_at is formatted from this value at UTC
// offset zero, as the first test checks.
constexpr uint64_t kNowMs = 1'709'280'000'000;

class AppStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(kNowMs);
  quenzil::testkit::TempDir dir_;
  // Declared after clock_ and dir_ because members are initialised in declaration order, so both
  // exist when the state takes them.
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
};

TEST_F(AppStateTest, AFreshStateHoldsTheStartingValues) {
  EXPECT_EQ(state_.auth_config->get(), std::nullopt);
  EXPECT_FALSE(state_.engine->lock()->has_value());
  EXPECT_EQ(state_.activity_log->size(), 0u);
  EXPECT_EQ(state_.activity_log->take_id(), 1u);  // the first entry's id
  EXPECT_EQ(state_.status->get(), StatusSnapshot::fresh(*clock_));
  EXPECT_EQ(state_.status->get().updated_at, "2024-03-01T08:00:00+00:00");
  EXPECT_FALSE(state_.paused->load());
  EXPECT_TRUE(state_.transfers->snapshot().empty());
  EXPECT_EQ(state_.bandwidth_limits->get(), (BandwidthLimits{0, 0}));
  EXPECT_EQ(state_.session_generation->load(), 0u);
  EXPECT_EQ(state_.sync_mode->get(), SyncMode::kOnDemand);
  EXPECT_EQ(state_.storage_budget_bytes->load(), 0u);
  EXPECT_TRUE(state_.applying_paths->get().empty());
  EXPECT_TRUE(state_.reported_download_failures->get().empty());
  EXPECT_TRUE(state_.placeholder_revisions->get().empty());
  EXPECT_TRUE(state_.reported_refresh_problems->get().empty());
  EXPECT_EQ(state_.active_operations->load(), 0u);
  EXPECT_TRUE(state_.failing_provider_writes->get().empty());
  EXPECT_EQ(state_.app_handle_slot->get(), std::nullopt);
}

TEST_F(AppStateTest, ANotifierOfAFreshStateHoldsNothing) {
  // The wait runs on its own thread because it blocks until the manual clock moves; a fresh
  // notifier holding a stored notification would instead return kNotified at once.
  auto waited = std::async(std::launch::async, [&] {
    return state_.daemon_wake->wait_for(*clock_, 10'000);
  });
  // The clock is advanced only once the waiter is blocked on it, so the 10'000 ms are counted from
  // inside the wait.
  ASSERT_TRUE(clock_->await_blocked(1));
  clock_->advance(10'000);
  EXPECT_EQ(waited.get(), rt::NotifyWait::kTimedOut);
}

TEST_F(AppStateTest, CopiesShareEveryValue) {
  // Every field is a shared handle, so this copy reads the same values as state_, not a snapshot
  // taken here.
  const AppState daemon_copy = state_;  // taken before the changes
  state_.paused->store(true);
  state_.session_generation->fetch_add(1);
  state_.sync_mode->set(SyncMode::kMirror);
  AuthConfig account;
  account.username = "ann";
  state_.auth_config->set(account);
  ActivityEvent started;
  started.id = state_.activity_log->take_id();
  state_.activity_log->push(started);
  auto transfer = engine::begin_transfer(state_.transfers, "a.txt", 10,
                                         engine::TransferDirection::Upload);
  // No one waits on reconnect_now yet, so the notification is kept, and the copy's zero-timeout
  // wait below returns it as kNotified.
  state_.reconnect_now->notify_one();

  EXPECT_TRUE(daemon_copy.paused->load());
  EXPECT_EQ(daemon_copy.session_generation->load(), 1u);
  EXPECT_EQ(daemon_copy.sync_mode->get(), SyncMode::kMirror);
  EXPECT_EQ(daemon_copy.auth_config->get()->username, "ann");
  EXPECT_EQ(daemon_copy.activity_log->size(), 1u);
  EXPECT_EQ(daemon_copy.transfers->snapshot().size(), 1u);
  EXPECT_EQ(daemon_copy.reconnect_now->wait_for(*clock_, 0), rt::NotifyWait::kNotified);
}

TEST_F(AppStateTest, TheHandleSlotKeepsTheFirstHandle) {
  auto first = std::make_shared<testkit::RecordingAppHandle>();
  auto second = std::make_shared<testkit::RecordingAppHandle>();
  const AppState copy = state_;
  EXPECT_TRUE(state_.app_handle_slot->set(first));
  // The slot is shared through the copy, so this second set is refused and the first handle stays.
  EXPECT_FALSE(copy.app_handle_slot->set(second));
  EXPECT_EQ(copy.app_handle_slot->get(), std::shared_ptr<AppHandle>(first));
}

TEST(EmitJsonEvent, SendsCompactJsonAndDropsAFailureWithAWarning) {
  log::LogCapture capture;
  testkit::RecordingAppHandle handle;
  emit_json_event(handle, "auth:state_changed", {{"isAuthenticated", true}});
  ASSERT_EQ(handle.events().size(), 1u);
  EXPECT_EQ(handle.events()[0].name, "auth:state_changed");
  EXPECT_EQ(handle.events()[0].payload.dump(), R"({"isAuthenticated":true})");

  // From here the handle refuses each event: the count stays at 1, and exactly one warning names
  // the event and the reason.
  handle.fail_events(true);
  emit_json_event(handle, "sync:activity", {{"id", 1}});
  EXPECT_EQ(handle.events().size(), 1u);
  const auto warnings = capture.messages("quenzil_tauri_lib::events");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "event 'sync:activity' could not be sent: event refused by the test");
}

TEST(EmitJsonEvent, ReplacesABrokenByteInsteadOfFailing) {
  testkit::RecordingAppHandle handle;
  // The byte is not valid UTF-8; the send replaces it with the bytes checked below instead of
  // failing.
  emit_json_event(handle, "sync:activity", {{"fileName", "caf\xFF"}});
  ASSERT_EQ(handle.events().size(), 1u);
  EXPECT_EQ(handle.events()[0].payload["fileName"], "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quenzil::app
