/*
 * Tests of CancelToken, CancelRegistration and sleep_for, most of them on a ManualClock. A test
 * that moves the clock first asserts await_blocked(1), so the thread under test is already waiting
 * on the clock when time moves and the advance cannot land before the wait starts. Deadlines are
 * checked one tick early and then at the exact value, which shows that a deadline is reached when
 * the clock equals it.
 */
#include "base/rt/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/clock.h"
#include "base/rt/notify.h"

namespace quenzil::rt {
namespace {

TEST(CancelToken, ADefaultTokenNeverEnds) {
  const CancelToken token;
  token.cancel();
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(token.can_cancel());
  EXPECT_EQ(token.deadline(), base::kNoDeadline);
}

// The second registration is destroyed before any cancel, so its callback must never run. The
// token is cancelled twice, once through the copy, and the kept callback still runs only once.
TEST(CancelToken, CancellingRunsEachRegisteredCallbackOnceAndCopiesShareIt) {
  const CancelToken token = CancelToken::cancellable();
  const CancelToken copy = token;
  int runs = 0;
  int dropped_runs = 0;
  CancelRegistration kept(token, [&] { ++runs; });
  { CancelRegistration dropped(token, [&] { ++dropped_runs; }); }

  copy.cancel();
  token.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped_runs, 0);
  EXPECT_EQ(token.reason(), CancelReason::kCancelled);

  int late_runs = 0;  // registered after the fact: runs at once
  CancelRegistration late(token, [&] { ++late_runs; });
  EXPECT_EQ(late_runs, 1);
}

TEST(CancelToken, TheDeadlineEndsTheTokenOnItsClock) {
  base::ManualClock clock(1'000);
  const CancelToken token = CancelToken::with_timeout(clock, 20'000);
  // Start 1'000 plus timeout 20'000 gives the deadline 21'000 on the token's clock.
  EXPECT_EQ(token.deadline(), 21'000u);
  clock.advance(19'999);
  EXPECT_FALSE(token.is_cancelled());
  // At 21'000 the clock equals the deadline, and the token ends without any cancel() call.
  clock.advance(1);
  EXPECT_EQ(token.reason(), CancelReason::kDeadlineExceeded);
  token.cancel();  // an ended token keeps its reason
  EXPECT_EQ(token.reason(), CancelReason::kDeadlineExceeded);
}

TEST(CancelToken, AWatchedDeadlineRunsTheCallbackWhenTheClockPassesIt) {
  base::ManualClock clock(0);
  const CancelToken token = CancelToken::with_timeout(clock, 20'000);
  Notify fired;
  CancelRegistration registration(token, [&] { fired.notify_one(); },
                                  CancelRegistration::Deadline::kWatch);
  // Waiting for the watcher thread to block first means the advance below is what wakes it.
  ASSERT_TRUE(clock.await_blocked(1));  // the watcher
  clock.advance(20'000);
  EXPECT_EQ(fired.wait_for(base::system_clock(), 20'000), NotifyWait::kNotified);
  EXPECT_EQ(token.reason(), CancelReason::kDeadlineExceeded);
}

TEST(CancelToken, ErrorTextsSayWhy) {
  base::ManualClock clock(0);
  const CancelToken cancelled = CancelToken::cancellable();
  cancelled.cancel();
  EXPECT_EQ(cancelled.error("moving a.txt").message(), "moving a.txt was cancelled");
  const CancelToken timed = CancelToken::with_timeout(clock, 20'000);
  clock.advance(20'000);
  EXPECT_EQ(timed.error("deleting a.txt").message(), "deleting a.txt timed out after 20000 ms");
}

TEST(SleepFor, SleepsOnTheClockUntilTheTimeHasPassed) {
  base::ManualClock clock(0);
  auto slept = std::async(std::launch::async, [&] { return sleep_for(clock, 30'000); });
  ASSERT_TRUE(clock.await_blocked(1));
  // After 29'999 of 30'000 the sleeper is still waiting; the second await_blocked confirms that it
  // went back to waiting.
  clock.advance(29'999);
  ASSERT_TRUE(clock.await_blocked(1));
  EXPECT_NE(slept.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  clock.advance(1);
  EXPECT_TRUE(slept.get());
}

TEST(SleepFor, ATokenEndsTheSleepEarly) {
  base::ManualClock clock(0);
  const CancelToken stop = CancelToken::cancellable();
  auto slept = std::async(std::launch::async, [&] { return sleep_for(clock, 30'000, stop); });
  ASSERT_TRUE(clock.await_blocked(1));
  stop.cancel();
  EXPECT_FALSE(slept.get());

  // The sleep asks for 30'000, but the token's deadline at 5'000 ends it first, with false.
  const CancelToken deadline = CancelToken::with_timeout(clock, 5'000);
  auto bounded = std::async(std::launch::async, [&] { return sleep_for(clock, 30'000, deadline); });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(5'000);
  EXPECT_FALSE(bounded.get());
}

}  // namespace
}  // namespace quenzil::rt
