#include "base/rt/notify.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "base/clock.h"

namespace quenzil::rt {
namespace {

constexpr uint64_t kHour = 3'600'000;

// A wait on another thread, with its outcome.
std::future<NotifyWait> wait_async(Notify& notify, base::ManualClock& clock, uint64_t timeout_ms,
                                   CancelToken cancel = {}) {
  return std::async(std::launch::async, [&notify, &clock, timeout_ms, cancel] {
    return notify.wait_for(clock, timeout_ms, cancel);
  });
}

TEST(Notify, NotifyOneWithNobodyWaitingStoresOnePermit) {
  base::ManualClock clock(0);
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // a second stored wake-up is the same one

  EXPECT_EQ(notify.wait_for(clock, 1'000), NotifyWait::kNotified);
  auto second = wait_async(notify, clock, 1'000);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(1'000);
  EXPECT_EQ(second.get(), NotifyWait::kTimedOut);
}

TEST(Notify, NotifyWaitersWakesEveryCurrentWaiterAndStoresNothing) {
  base::ManualClock clock(0);
  Notify notify;
  std::vector<std::future<NotifyWait>> waits;
  for (int i = 0; i < 3; ++i) waits.push_back(wait_async(notify, clock, kHour));
  ASSERT_TRUE(clock.await_blocked(3));

  notify.notify_waiters();
  for (auto& wait : waits) EXPECT_EQ(wait.get(), NotifyWait::kNotified);

  // Nothing was kept for a waiter that came later, nor does a wake-all
  // with nobody waiting store anything.
  notify.notify_waiters();
  auto later = wait_async(notify, clock, 50);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(50);
  EXPECT_EQ(later.get(), NotifyWait::kTimedOut);
}

TEST(Notify, NotifyOneWakesOneOfTwoWaiters) {
  base::ManualClock clock(0);
  Notify notify;
  auto first = wait_async(notify, clock, 100);
  auto second = wait_async(notify, clock, 100);
  ASSERT_TRUE(clock.await_blocked(2));

  notify.notify_one();
  clock.advance(100);
  const NotifyWait a = first.get();
  const NotifyWait b = second.get();
  EXPECT_EQ((a == NotifyWait::kNotified) + (b == NotifyWait::kNotified), 1);
  EXPECT_EQ((a == NotifyWait::kTimedOut) + (b == NotifyWait::kTimedOut), 1);
}

TEST(Notify, NotifyOneAfterAWakeAllIsStoredForTheNextWait) {
  base::ManualClock clock(0);
  Notify notify;
  auto woken = wait_async(notify, clock, kHour);
  ASSERT_TRUE(clock.await_blocked(1));
  notify.notify_waiters();
  notify.notify_one();  // the waiter is already woken: this one is kept
  EXPECT_EQ(woken.get(), NotifyWait::kNotified);
  EXPECT_EQ(notify.wait_for(clock, 0), NotifyWait::kNotified);
}

TEST(Notify, WaitForSaysWhetherItWokeOrTimedOut) {
  base::ManualClock clock(0);
  Notify notify;

  auto timed_out = wait_async(notify, clock, 10'000);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(9'999);
  ASSERT_TRUE(clock.await_blocked(1));
  EXPECT_FALSE(timed_out.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  clock.advance(1);
  EXPECT_EQ(timed_out.get(), NotifyWait::kTimedOut);

  auto woke = wait_async(notify, clock, 10'000);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(5'000);
  notify.notify_one();
  EXPECT_EQ(woke.get(), NotifyWait::kNotified);
}

// The daemon's tests wait for it to run out of work: a waiter that has no
// wake-up owed to it.
TEST(Notify, AnIdleWaiterIsOneWithNoWakeUpOwedToIt) {
  base::ManualClock clock(0);
  Notify notify;
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0)) << "nobody waits";

  // Awaited before the waiter comes: its arrival ends the wait.
  auto idle = std::async(std::launch::async, [&notify] { return notify.await_idle_waiter(base::system_clock(), kHour); });
  auto first = wait_async(notify, clock, kHour);
  EXPECT_TRUE(idle.get());

  notify.notify_one();
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0)) << "woken, not yet gone";
  EXPECT_EQ(first.get(), NotifyWait::kNotified);
  notify.notify_one();
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0)) << "a permit waits for the next wait";
  EXPECT_EQ(notify.wait_for(clock, 0), NotifyWait::kNotified);
  auto second = wait_async(notify, clock, kHour);
  EXPECT_TRUE(notify.await_idle_waiter(base::system_clock(), kHour));
  notify.notify_waiters();
  EXPECT_EQ(second.get(), NotifyWait::kNotified);
}

// The file watcher promises the daemon a wake-up once it has handed over
// what it saw: until that comes, the daemon waiting for it is not at rest.
TEST(Notify, AWaiterWithAWakeUpPromisedIsNotIdleUntilItComes) {
  base::ManualClock clock(0);
  Notify notify;
  auto waiter = wait_async(notify, clock, kHour);
  ASSERT_TRUE(notify.await_idle_waiter(base::system_clock(), kHour));

  notify.promise();
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0)) << "a wake-up is promised";
  auto idle = std::async(std::launch::async, [&notify] { return notify.await_idle_waiter(base::system_clock(), kHour); });
  notify.keep_promise();
  EXPECT_EQ(waiter.get(), NotifyWait::kNotified);
  auto next = wait_async(notify, clock, kHour);
  EXPECT_TRUE(idle.get()) << "the promise kept, the next wait is idle";

  // Two promises, one withdrawn: the other still holds the waiter busy.
  notify.promise();
  notify.promise();
  notify.withdraw_promise();
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0));
  notify.withdraw_promise();
  EXPECT_TRUE(notify.await_idle_waiter(clock, 0)) << "nothing promised any more, nothing given";
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(kHour);
  EXPECT_EQ(next.get(), NotifyWait::kTimedOut);

  // Kept while nobody waits: the permit is stored for the next wait.
  notify.promise();
  notify.keep_promise();
  EXPECT_FALSE(notify.await_idle_waiter(clock, 0));
  EXPECT_EQ(notify.wait_for(clock, 0), NotifyWait::kNotified);
}

TEST(Notify, ATokenEndsTheWait) {
  base::ManualClock clock(0);
  Notify notify;

  const CancelToken cancelled = CancelToken::cancellable();
  auto wait = wait_async(notify, clock, kHour, cancelled);
  ASSERT_TRUE(clock.await_blocked(1));
  cancelled.cancel();
  EXPECT_EQ(wait.get(), NotifyWait::kCancelled);

  const CancelToken deadline = CancelToken::with_timeout(clock, 20'000);
  auto bounded = wait_async(notify, clock, kHour, deadline);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(20'000);
  EXPECT_EQ(bounded.get(), NotifyWait::kCancelled);
  EXPECT_EQ(deadline.reason(), CancelReason::kDeadlineExceeded);
}

}  // namespace
}  // namespace quenzil::rt
