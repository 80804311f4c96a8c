/*
 * Drives OwnWriteWindow on a ManualClock that starts at kStart and checks whether its one path is
 * still in the state's WriteLockedPaths. A WatchBacklog, registered as the watcher and switched
 * with set_reading, decides whether changes are on their way. Each test clears the watcher at the
 * end, so the next case or test starts without one.
 */
#include "app/src/ondemand/own_write_window.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/src/watcher/watch_backlog.h"
#include "base/clock.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

constexpr uint64_t kStart = 1'000'000;

class OwnWriteWindowTest : public ::testing::Test {
 protected:
  // True while the window still holds the test path, that is, while it is hidden from the watcher.
  bool hidden() const { return state_.write_locked_paths->contains(kPath); }

  const std::filesystem::path kPath = "/home/u/Sync/Docs/a.txt";
  base::ManualClock clock_{kStart};
  quenzil::testkit::TempDir dir_;
  AppState state_ = testkit::test_app_state(clock_, dir_.file("data"));
  // The running watcher's count of what it has yet to read; reading: a
  // change is on its way.
  std::shared_ptr<WatchBacklog> backlog_ = std::make_shared<WatchBacklog>();
};

TEST_F(OwnWriteWindowTest, PastItsDeadlineAWindowKeepsItsPathsWhileTheWatcherHasChangesOnTheirWay) {
  struct Case {
    const char* name;
    bool watcher;  // one runs
    bool reading;
    uint64_t after_deadline;
    bool closes;
  };
  // The quiet period ends 500 ms after kStart, at 1,000,500.
  const uint64_t deadline = kStart + kOwnWriteQuietMs;
  const Case cases[] = {
      {"no watcher, at the deadline", false, false, 0, true},
      {"watcher settled, at the deadline", true, false, 0, true},
      {"watcher reading, at the deadline", true, true, 0, false},
      {"watcher reading, just before the bound", true, true, kOwnWriteSettleMostMs - 1, false},
      {"watcher reading, at the bound", true, true, kOwnWriteSettleMostMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.set(kStart);
    if (c.watcher) state_.write_locked_paths->set_watcher(backlog_);
    backlog_->set_reading(c.reading);
    {
      OwnWriteWindow window(state_);
      window.add(kPath);
      // Before the deadline the window refuses to close, whatever the watcher is doing.
      EXPECT_FALSE(window.close_if_due(deadline)) << "before the deadline";
      EXPECT_TRUE(hidden());
      // With a reading watcher, 9,999 ms past the deadline still keeps the path locked; 10,000 ms
      // reaches the bound and closes.
      clock_.set(deadline + c.after_deadline);
      EXPECT_EQ(window.close_if_due(deadline), c.closes);
      EXPECT_EQ(hidden(), !c.closes);
      EXPECT_EQ(window.empty(), c.closes);
    }
    // The window's destructor has already unlocked anything left. Clearing by pointer removes only
    // this backlog.
    state_.write_locked_paths->clear_watcher(backlog_.get());
  }
}

TEST_F(OwnWriteWindowTest, AClosingWindowWaitsForTheWatcherToSettleOrForTheBound) {
  for (const bool settles : {true, false}) {
    SCOPED_TRACE(settles ? "the watcher settles" : "the watcher stays busy");
    clock_.set(kStart);
    state_.write_locked_paths->set_watcher(backlog_);
    backlog_->set_reading(true);
    const uint64_t deadline = clock_.deadline_after(kOwnWriteQuietMs);
    OwnWriteWindow window(state_);
    window.add(kPath);
    // close_at blocks, so it runs on another thread while this thread moves the clock.
    auto closed = std::async(std::launch::async, [&] { window.close_at(deadline); });

    // Waits until close_at is blocked on the clock before moving it, so each set lands during a
    // wait.
    ASSERT_TRUE(clock_.await_blocked(1));
    clock_.set(deadline);
    // Past the deadline it waits for the watcher, the clock standing still.
    ASSERT_TRUE(clock_.await_blocked(1));
    EXPECT_TRUE(hidden());
    // One millisecond short of the bound, a reading watcher must still keep the path hidden.
    clock_.set(deadline + kOwnWriteSettleMostMs - 1);
    ASSERT_TRUE(clock_.await_blocked(1));
    EXPECT_TRUE(hidden());

    // Either the watcher settling wakes the notifier, or the clock reaching the bound ends the
    // wait.
    if (settles) {
      backlog_->set_reading(false);
    } else {
      clock_.set(deadline + kOwnWriteSettleMostMs);
    }
    // Returns once close_at has unlocked the path.
    closed.get();
    EXPECT_FALSE(hidden());
    state_.write_locked_paths->clear_watcher(backlog_.get());
  }
}

TEST_F(OwnWriteWindowTest, ClearingAnEarlierWatcherLeavesTheCurrentOne) {
  state_.write_locked_paths->set_watcher(backlog_);
  const WatchBacklog earlier;
  // clear_watcher only removes the watcher it is given; a different backlog leaves the current one
  // registered.
  state_.write_locked_paths->clear_watcher(&earlier);
  EXPECT_EQ(state_.write_locked_paths->watcher(), backlog_);
  state_.write_locked_paths->clear_watcher(backlog_.get());
  EXPECT_EQ(state_.write_locked_paths->watcher(), nullptr);
}

}  // namespace
}  // namespace quenzil::app
