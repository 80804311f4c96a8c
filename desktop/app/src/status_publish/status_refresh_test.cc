#include "app/src/status_publish/status_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/retry_schedule.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/app_state/recording_app_handle.h"

namespace quenzil::app {
namespace {

class StatusRefreshTest : public ::testing::Test {
 protected:
  void set(SyncState state, uint64_t pending, uint64_t running, bool awaiting_first_report = false, uint64_t owed = 0) {
    auto snapshot = state_.status->lock();
    snapshot->state = state;
    snapshot->pending_count = pending;
    snapshot->awaiting_first_report = awaiting_first_report;
    state_.active_operations->store(running);
    state_.cfapi_provider_slot->saves_owed()->store(owed);
  }
  void refresh() {
    refresh_status_task(handle_, *state_.status, *state_.active_operations, *state_.cfapi_provider_slot->saves_owed(),
                        *state_.creation_retries, *clock_);
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'000);
  quenzil::testkit::TempDir dir_;
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
  testkit::RecordingAppHandle handle_;
  AppHandle* handle_for_racer_ = nullptr;
  const std::atomic<uint64_t> saves_owed_{0};
};

TEST_F(StatusRefreshTest, FlipsIdleAndSyncingByTheRunningOperationsAndTheSavesOwed) {
  struct Case {
    SyncState before;
    uint64_t pending;
    uint64_t running;
    SyncState after;
    bool sent;
    bool awaiting_first_report = false;
    uint64_t owed = 0;  // saves the provider owes the server
  };
  const Case cases[] = {
      {SyncState::kIdle, 0, 1, SyncState::kSyncing, true},
      {SyncState::kSyncing, 0, 0, SyncState::kIdle, true},
      {SyncState::kIdle, 3, 0, SyncState::kIdle, false},        // only syncing turns idle
      {SyncState::kSyncing, 2, 0, SyncState::kSyncing, false},  // the daemon's changes wait
      {SyncState::kSyncing, 0, 1, SyncState::kSyncing, false},
      {SyncState::kPaused, 0, 1, SyncState::kPaused, false},
      {SyncState::kOffline, 0, 1, SyncState::kOffline, false},
      {SyncState::kRetrying, 0, 0, SyncState::kRetrying, false},
      {SyncState::kHasErrors, 0, 1, SyncState::kHasErrors, false},
      // A session that has not reported yet is not known to be done.
      {SyncState::kSyncing, 0, 0, SyncState::kSyncing, false, true},
      // A save owed waits for its retry, whatever else runs, also before
      // the session's report.
      {SyncState::kIdle, 0, 0, SyncState::kRetrying, true, false, 1},
      {SyncState::kIdle, 0, 1, SyncState::kRetrying, true, false, 2},
      {SyncState::kSyncing, 3, 1, SyncState::kRetrying, true, false, 1},
      {SyncState::kSyncing, 0, 0, SyncState::kRetrying, true, true, 1},
      {SyncState::kRetrying, 1, 0, SyncState::kRetrying, false, false, 1},
      {SyncState::kHasErrors, 0, 0, SyncState::kHasErrors, false, false, 1},
      {SyncState::kOffline, 0, 0, SyncState::kOffline, false, false, 1},
      {SyncState::kPaused, 0, 0, SyncState::kPaused, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sync_state_word(c.before)) + " running " + std::to_string(c.running) + " owed " +
                 std::to_string(c.owed));
    set(c.before, c.pending, c.running, c.awaiting_first_report, c.owed);
    const std::string stamped = state_.status->get().updated_at;
    const size_t sent_before = handle_.events().size();
    clock_->advance(1'500);
    refresh();
    const StatusSnapshot now = state_.status->get();
    EXPECT_EQ(now.state, c.after);
    EXPECT_EQ(handle_.events().size(), sent_before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_NE(now.updated_at, stamped);
      EXPECT_EQ(handle_.payloads("sync:status_changed").back(), status_snapshot_json(now));
      // The saves owed count as pending, with what was pending already.
      EXPECT_EQ(now.pending_count, std::max(c.pending, c.owed));
    } else {
      EXPECT_EQ(now.updated_at, stamped);
    }
  }
}

TEST_F(StatusRefreshTest, ASpawnedRefreshReachesTheInterfaceThroughTheStoredHandle) {
  auto handle = std::make_shared<testkit::RecordingAppHandle>();
  spawn_status_refresh(state_);  // no handle stored yet: nothing to do

  ASSERT_TRUE(state_.app_handle_slot->set(handle));
  state_.active_operations->store(1);
  spawn_status_refresh(state_);
  ASSERT_TRUE(handle->await_events(1));
  EXPECT_EQ(state_.status->get().state, SyncState::kSyncing);

  state_.active_operations->store(0);
  spawn_status_refresh(state_);
  ASSERT_TRUE(handle->await_events(2));
  EXPECT_EQ(state_.status->get().state, SyncState::kIdle);
  EXPECT_EQ(handle->payloads("sync:status_changed")[1]["state"], "idle");
}

// A file made in the file manager whose creation on the server failed for
// a passing reason waits to be tried again: like a save owed, it turns
// "syncing" or "idle" into "retrying" and counts as pending, and the end
// of the creation's running operation does not make the status "idle".
TEST_F(StatusRefreshTest, ACreationWaitingForItsRetryKeepsTheStatusFromIdle) {
  struct Case {
    SyncState before;
    uint64_t pending;
    uint64_t running;
    uint64_t creations;
  };
  const Case cases[] = {
      {SyncState::kSyncing, 0, 0, 1},
      {SyncState::kIdle, 0, 1, 2},
      {SyncState::kSyncing, 3, 0, 1},
  };
  auto handle = std::make_shared<testkit::RecordingAppHandle>();
  ASSERT_TRUE(state_.app_handle_slot->set(handle));
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sync_state_word(c.before)) + " running " + std::to_string(c.running) + " creations " +
                 std::to_string(c.creations));
    set(c.before, c.pending, c.running);
    {
      auto creations = state_.creation_retries->lock();
      *creations = RetrySchedule();
      for (uint64_t i = 0; i < c.creations; ++i) {
        const std::string key = "Team/new-" + std::to_string(i) + ".txt";
        creations->due_at(key, dir_.path() / key, clock_->now_ms() + 60'000);
      }
    }
    spawn_status_refresh(state_);
    ASSERT_TRUE(handle->await_events(++sent));
    const StatusSnapshot now = state_.status->get();
    EXPECT_EQ(now.state, SyncState::kRetrying);
    EXPECT_EQ(now.pending_count, std::max(c.pending, c.creations));
    EXPECT_EQ(handle->payloads("sync:status_changed").back(), status_snapshot_json(now));
  }
}

// Records the status events it is sent; while it sends the first, it runs
// `meanwhile` on another thread and gives it a moment to finish.
class HandleRacedOnItsFirstEvent final : public AppHandle {
 public:
  explicit HandleRacedOnItsFirstEvent(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}

  base::Status emit_event(std::string_view, std::string_view payload_json) override {
    if (!raced_.exchange(true)) {
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finished = done->get_future();
      racer_ = std::thread([this, done] {
        meanwhile_();
        done->set_value();
      });
      // Long enough for a racer that is not kept out to finish first.
      finished.wait_for(std::chrono::milliseconds(300));
      record(payload_json);
      return {};
    }
    record(payload_json);
    return {};
  }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view) override { return {}; }

  ~HandleRacedOnItsFirstEvent() override { await_racer(); }
  void await_racer() {
    if (racer_.joinable()) racer_.join();
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  void record(std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    states_.push_back(nlohmann::json::parse(payload_json)["state"].get<std::string>());
  }

  std::function<void()> meanwhile_;
  std::atomic<bool> raced_{false};
  std::thread racer_;
  std::mutex mutex_;
  std::vector<std::string> states_;
};

// An operation starts and ends at once: the refresh that turns the status
// to syncing is still sending it when the one that turns it back to idle
// runs. The events arrive in the order of the changes, so the last one the
// interface gets is the status now, never a "syncing" left standing after
// the work ended.
TEST_F(StatusRefreshTest, TwoRefreshesAtOnceSendTheirChangesInTheOrderMade) {
  set(SyncState::kIdle, 0, 1);
  HandleRacedOnItsFirstEvent handle([&] {
    state_.active_operations->store(0);
    refresh_status_task(*handle_for_racer_, *state_.status, *state_.active_operations, saves_owed_,
                        *state_.creation_retries, *clock_);
  });
  handle_for_racer_ = &handle;
  refresh_status_task(handle, *state_.status, *state_.active_operations, saves_owed_, *state_.creation_retries,
                      *clock_);
  handle.await_racer();
  EXPECT_EQ(state_.status->get().state, SyncState::kIdle);
  EXPECT_EQ(handle.states(), (std::vector<std::string>{"syncing", "idle"}));
}

}  // namespace
}  // namespace quenzil::app
