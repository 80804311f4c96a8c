#include "sync-client/src/engine/transfer_throttle.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

namespace quenzil::engine {
namespace {

using std::chrono::microseconds;

TEST(TransferTime, IsTheTimeTheBytesTakeAtTheLimit) {
  struct Case { uint64_t bytes; uint64_t limit; std::optional<microseconds> time; };
  const Case cases[] = {
      {0, 5, std::nullopt},
      {5, 0, std::nullopt},
      {1, 2'000'000, std::nullopt},        // under one microsecond
      {1, 1'000'000, microseconds(1)},
      {10, 3, microseconds(3'333'333)},    // 3 s and 333 333 000 ns
      {1'048'576, 524'288, microseconds(2'000'000)},
      // The last byte count whose millionfold still fits 64 bits, then the
      // first whose millionfold wraps them: the time goes on growing.
      {18'446'744'073'709ull, 1'000'000, microseconds(18'446'744'073'709ull)},
      {18'446'744'073'710ull, 1'000'000, microseconds(18'446'744'073'710ull)},
      {18'446'744'073'710ull, 7, microseconds(2'635'249'153'387'142'857ull)},
      {18'446'744'073'709'551'615ull, 1, microseconds(std::numeric_limits<int64_t>::max())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(transfer_time(c.bytes, c.limit), c.time);
  }
}

// Paces `bytes` on another thread; the future says whether the wait ran out.
std::future<bool> pace_async(TransferThrottle& throttle, uint64_t bytes, uint64_t limit,
                             const rt::CancelToken& stop = {}) {
  return std::async(std::launch::async, [&throttle, bytes, limit, stop] { return throttle.pace(bytes, limit, stop); });
}

bool still_waiting(std::future<bool>& paced) {
  return paced.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
}

// The tests start the clock well past one second, as a steady clock is.
constexpr uint64_t kStart = 10'000;

TEST(TransferThrottle, WithoutALimitNothingWaits) {
  TransferThrottle throttle(std::make_shared<base::ManualClock>(kStart));
  EXPECT_TRUE(throttle.pace(1'000'000'000, 0, {}));
  EXPECT_TRUE(throttle.pace(0, 5, {}));
  EXPECT_TRUE(throttle.pace(1, 2'000'000, {}));
}

TEST(TransferThrottle, ASecondsWorthMovesAtOnceThenBytesWaitTheirTimeRoundedUpToTheMillisecond) {
  auto manual = std::make_shared<base::ManualClock>(kStart);
  base::ManualClock& clock = *manual;
  TransferThrottle throttle(manual);
  EXPECT_TRUE(throttle.pace(3, 3, {}));
  auto paced = pace_async(throttle, 10, 3);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(3'333);
  EXPECT_TRUE(still_waiting(paced));
  clock.advance(1);
  EXPECT_TRUE(paced.get());
}

TEST(TransferThrottle, PiecesOfOneTransferAddUpToItsTimeAtTheLimit) {
  // 400 kB at 100 kB/s in four pieces that arrive at once: the first is the
  // second's worth that moves at once, each later one waits a second.
  auto manual = std::make_shared<base::ManualClock>(kStart);
  base::ManualClock& clock = *manual;
  TransferThrottle throttle(manual);
  EXPECT_TRUE(throttle.pace(100'000, 100'000, {}));
  for (int piece = 2; piece <= 4; ++piece) {
    SCOPED_TRACE(piece);
    auto paced = pace_async(throttle, 100'000, 100'000);
    ASSERT_TRUE(clock.await_blocked(1));
    clock.advance(999);
    EXPECT_TRUE(still_waiting(paced));
    clock.advance(1);
    EXPECT_TRUE(paced.get());
  }
  EXPECT_EQ(clock.steady_ms(), kStart + 3'000);
}

TEST(TransferThrottle, BytesThatTookTheirTimeArrivingWaitNoMore) {
  auto manual = std::make_shared<base::ManualClock>(kStart);
  base::ManualClock& clock = *manual;
  TransferThrottle throttle(manual);
  EXPECT_TRUE(throttle.pace(100'000, 100'000, {}));
  // The network is slower than the limit: each 100 kB takes 2 s to come.
  for (int piece = 0; piece < 3; ++piece) {
    clock.advance(2'000);
    EXPECT_TRUE(throttle.pace(100'000, 100'000, {}));
  }
  // A quiet minute is not saved up: the second's worth, then a wait.
  clock.advance(60'000);
  EXPECT_TRUE(throttle.pace(100'000, 100'000, {}));
  auto paced = pace_async(throttle, 100'000, 100'000);
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(1'000);
  EXPECT_TRUE(paced.get());
}

TEST(TransferThrottle, TransfersThatOverlapShareTheLimit) {
  auto manual = std::make_shared<base::ManualClock>(kStart);
  base::ManualClock& clock = *manual;
  TransferThrottle throttle(manual);
  EXPECT_TRUE(throttle.pace(100'000, 100'000, {}));
  auto one = pace_async(throttle, 50'000, 100'000);
  ASSERT_TRUE(clock.await_blocked(1));
  auto two = pace_async(throttle, 50'000, 100'000);
  ASSERT_TRUE(clock.await_blocked(2));
  // Together they are 100 kB: one second at the limit, not half of one each.
  clock.advance(500);
  EXPECT_TRUE(one.get());
  EXPECT_TRUE(still_waiting(two));
  clock.advance(500);
  EXPECT_TRUE(two.get());
}

TEST(TransferThrottle, AStopEndsTheWait) {
  auto manual = std::make_shared<base::ManualClock>(kStart);
  base::ManualClock& clock = *manual;
  TransferThrottle throttle(manual);
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  // 20 MB at 100 kB/s: more than three minutes.
  auto paced = pace_async(throttle, 20'000'000, 100'000, stop);
  ASSERT_TRUE(clock.await_blocked(1));
  stop.cancel();
  EXPECT_FALSE(paced.get());
  EXPECT_EQ(clock.steady_ms(), kStart);
  // A stop that came before: no wait, and the caller hears of it.
  EXPECT_FALSE(throttle.pace(1, 0, stop));
}

}  // namespace
}  // namespace quenzil::engine
