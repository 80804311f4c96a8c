/*
 * Checks the two throttle helpers against worked numbers. throttle_pause gives the time a byte
 * count takes at a per-second limit, in whole microseconds, and nothing when either input is zero
 * or the pause is under a microsecond. throttle_transfer sleeps that pause on the given clock,
 * rounded up to the millisecond.
 */
#include "app/src/account/transfer_throttle.h"

#include <gtest/gtest.h>

#include <future>

namespace quenzil::app {
namespace {

using std::chrono::microseconds;

// Each pause is bytes × 1 000 000 / limit, cut down to the microsecond. For example 10 bytes at 3
// per second is 3 333 333.3 µs, so 3 333 333 µs. The two counts either side of the 64-bit
// millionfold show the pause goes on growing rather than wrapping. The largest count at a limit of
// 1 stops at int64's maximum.
TEST(ThrottlePause, IsTheTimeTheBytesTakeAtTheLimit) {
  struct Case { uint64_t bytes; uint64_t limit; std::optional<microseconds> pause; };
  const Case cases[] = {
      {0, 5, std::nullopt},
      {5, 0, std::nullopt},
      {1, 2'000'000, std::nullopt},        // under one microsecond
      {1, 1'000'000, microseconds(1)},
      {10, 3, microseconds(3'333'333)},    // 3 s and 333 333 000 ns
      {1'048'576, 524'288, microseconds(2'000'000)},
      // The last byte count whose millionfold still fits 64 bits, then the
      // first whose millionfold wraps them: the pause goes on growing.
      {18'446'744'073'709ull, 1'000'000, microseconds(18'446'744'073'709ull)},
      {18'446'744'073'710ull, 1'000'000, microseconds(18'446'744'073'710ull)},
      {18'446'744'073'710ull, 7, microseconds(2'635'249'153'387'142'857ull)},
      {18'446'744'073'709'551'615ull, 1, microseconds(std::numeric_limits<int64_t>::max())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(throttle_pause(c.bytes, c.limit), c.pause);
  }
}

TEST(ThrottleTransfer, SleepsOnTheClockRoundedUpToTheMillisecond) {
  base::ManualClock clock(1'000);
  // Zero bytes need no pause, so this returns at once without blocking on the clock.
  EXPECT_TRUE(throttle_transfer(clock, 0, 5));
  auto slept = std::async(std::launch::async, [&] { return throttle_transfer(clock, 10, 3); });
  // Advancing only once the sleeper is blocked keeps the advance from landing before the sleep
  // starts.
  ASSERT_TRUE(clock.await_blocked(1));
  // 3 333 333 µs rounds up to 3 334 ms, so 3 333 ms leaves the transfer still asleep.
  clock.advance(3'333);
  EXPECT_EQ(slept.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advance(1);
  EXPECT_TRUE(slept.get());
}

}  // namespace
}  // namespace quenzil::app
