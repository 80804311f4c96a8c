/*
 * Checks WatchBacklog's counts and its settle wake-ups through rt::Notify. busy() follows the
 * reading flag and the queued events, and records_left() follows records sent minus records taken.
 * A wake asked for comes once: when the last count drops, or at once when nothing is on its way.
 * No kernel queue is set, so changes_on_their_way() depends on busy() alone here. The last test
 * checks the promise a pending wake holds, and that destroying the backlog withdraws it without
 * notifying.
 */
#include "app/src/watcher/watch_backlog.h"

#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

// Far beyond any wait the test allows. The manual clock is never advanced, so the waiter returns
// only when notified.
constexpr uint64_t kHour = 3'600'000;
const uint64_t kTestWaitMs = static_cast<uint64_t>(testkit::kTestWait.count());

// Whether `wake` holds a wake-up now (taking it).
bool woken(rt::Notify& wake) { return wake.wait_for(base::system_clock(), 0) == rt::NotifyWait::kNotified; }

TEST(WatchBacklog, IsBusyFromTheReadUntilItsEventsAreClassifiedAndCountsRecordsUntilTaken) {
  WatchBacklog backlog;
  EXPECT_FALSE(backlog.busy());
  backlog.set_reading(true);
  EXPECT_TRUE(backlog.busy());
  backlog.event_queued();
  backlog.event_queued();
  backlog.set_reading(false);
  EXPECT_TRUE(backlog.busy()) << "two events wait for the classifier";
  backlog.record_sent();
  backlog.event_done();
  backlog.record_sent();
  backlog.record_sent();
  backlog.event_done();
  // Both events are done and reading is off, so the backlog is not busy. All three records are
  // still untaken, as records do not count toward busy().
  EXPECT_FALSE(backlog.busy());
  EXPECT_EQ(backlog.records_left(), 3u);
  backlog.records_taken(2);
  EXPECT_EQ(backlog.records_left(), 1u);
}

TEST(WatchBacklog, AWakeUpAskedForWhileBusyComesOnceWhenItSettles) {
  WatchBacklog backlog;
  auto wake = std::make_shared<rt::Notify>();
  backlog.set_reading(true);
  backlog.event_queued();
  backlog.wake_when_settled(wake);
  backlog.set_reading(false);
  EXPECT_FALSE(woken(*wake)) << "an event still waits for the classifier";
  // events_ drops to zero, so wake_if_settled swaps the list out and keeps the promise.
  backlog.event_done();
  EXPECT_TRUE(woken(*wake));
  // The list was emptied when the wake fired, so this settle has nobody to wake.
  backlog.set_reading(true);
  backlog.set_reading(false);
  EXPECT_FALSE(woken(*wake)) << "once per request";

  backlog.wake_when_settled(wake);
  EXPECT_TRUE(woken(*wake)) << "not busy when asked: at once";
}

// The daemon's cycle and the client's writes waiting out their events each
// ask; each is woken.
TEST(WatchBacklog, EachOfSeveralWakeUpsAskedForComesWhenItSettles) {
  WatchBacklog backlog;
  auto cycle = std::make_shared<rt::Notify>();
  auto writes = std::make_shared<rt::Notify>();
  backlog.set_reading(true);
  backlog.wake_when_settled(cycle);
  backlog.wake_when_settled(writes);
  // std::find finds it already listed, so it is neither promised nor added a second time.
  backlog.wake_when_settled(cycle);  // asked for again: still one
  EXPECT_FALSE(cycle->await_idle_waiter(base::system_clock(), 0)) << "the watcher owes it a wake-up";
  backlog.set_reading(false);
  EXPECT_TRUE(woken(*cycle));
  EXPECT_TRUE(woken(*writes));
  EXPECT_FALSE(woken(*cycle)) << "once per request";
}

// The daemon's tests wait for it to be at rest: while the watcher owes it a
// wake-up, it is not, though it waits.
TEST(WatchBacklog, TheWakeUpItOwesIsPromisedToTheWaiterUntilItComes) {
  base::ManualClock clock(0);
  auto wake = std::make_shared<rt::Notify>();
  const auto wait_async = [&] { return std::async(std::launch::async, [&] { return wake->wait_for(clock, kHour); }); };
  auto waiter = wait_async();
  ASSERT_TRUE(wake->await_idle_waiter(base::system_clock(), kTestWaitMs));
  {
    WatchBacklog backlog;
    backlog.set_reading(true);
    backlog.wake_when_settled(wake);
    backlog.wake_when_settled(wake);  // asked for again: still one
    EXPECT_FALSE(wake->await_idle_waiter(clock, 0)) << "the watcher owes it a wake-up";
    backlog.set_reading(false);
    // Settling keeps the one promise and releases the waiter that was started before the backlog
    // existed.
    EXPECT_EQ(waiter.get(), rt::NotifyWait::kNotified);
    waiter = wait_async();
    EXPECT_TRUE(wake->await_idle_waiter(base::system_clock(), kTestWaitMs)) << "one wake-up, given";

    backlog.set_reading(true);
    backlog.wake_when_settled(wake);
    EXPECT_FALSE(wake->await_idle_waiter(clock, 0));
  }
  // The destructor withdrew the promise still outstanding from the second request, so nothing is
  // owed.
  EXPECT_TRUE(wake->await_idle_waiter(clock, 0)) << "a backlog gone owes nothing";
  EXPECT_FALSE(woken(*wake)) << "nor gave anything as it went";
  wake->notify_waiters();
  EXPECT_EQ(waiter.get(), rt::NotifyWait::kNotified);
}

}  // namespace
}  // namespace quenzil::app
