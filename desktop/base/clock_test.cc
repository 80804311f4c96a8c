#include "base/clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace quenzil::base {
namespace {

// Waits on `clock` until `deadline` passes; the clock's time then.
uint64_t wait_until(const Clock& clock, uint64_t deadline) {
  std::mutex mutex;
  std::condition_variable cv;
  ClockWait wait(clock, mutex, cv);
  std::unique_lock lock(mutex);
  while (!wait.passed(deadline)) wait.until(lock, deadline);
  return clock.steady_ms();
}

TEST(ManualClock, ShortWaitsPassAtOnceWhenAskedAndLongOnesStillBlock) {
  ManualClock clock(1'000);
  clock.pass_short_waits(500);
  EXPECT_EQ(wait_until(clock, 1'500), 1'500u) << "moved to the deadline";
  EXPECT_EQ(clock.now_ms(), 1'500u);

  auto long_wait = std::async(std::launch::async, [&] { return wait_until(clock, 3'000); });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(1'500);
  EXPECT_EQ(long_wait.get(), 3'000u);
}

// A loop that moves the clock whenever a wait blocks must not move it twice
// for one wait: the wait a move woke stops counting at once, and counts again
// only when it blocks again.
TEST(ManualClock, AWaitAMoveWokeCountsAsBlockedOnlyOnceItBlocksAgain) {
  ManualClock clock(1'000);
  auto waited = std::async(std::launch::async, [&] { return wait_until(clock, 3'000); });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(500);  // short of the deadline: it looks and blocks again
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(1'500);
  EXPECT_EQ(clock.blocked(), 0u) << "the woken wait still counted";
  EXPECT_EQ(waited.get(), 3'000u);
  EXPECT_EQ(clock.blocked(), 0u);
}

}  // namespace
}  // namespace quenzil::base
