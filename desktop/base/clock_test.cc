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

}  // namespace
}  // namespace quenzil::base
