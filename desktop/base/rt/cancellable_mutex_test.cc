#include "base/rt/cancellable_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/clock.h"

namespace quenzil::rt {
namespace {

TEST(CancellableMutex, AWaitGivesUpAtTheTokensDeadline) {
  base::ManualClock clock(0);
  CancellableMutex mutex;
  std::unique_lock held(mutex);

  const CancelToken token = CancelToken::with_timeout(clock, 20'000);
  auto waited = std::async(std::launch::async, [&] { return mutex.lock(token); });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(20'000);
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(token.reason(), CancelReason::kDeadlineExceeded);
  EXPECT_FALSE(mutex.try_lock());  // still ours
}

TEST(CancellableMutex, AWaitEndsOnCancelOrTakesTheLockWhenReleased) {
  base::ManualClock clock(0);
  CancellableMutex mutex;
  mutex.lock();

  const CancelToken cancelled = CancelToken::cancellable();
  auto gave_up = std::async(std::launch::async, [&] { return mutex.lock(cancelled); });
  cancelled.cancel();
  EXPECT_FALSE(gave_up.get());

  const CancelToken token = CancelToken::with_timeout(clock, 20'000);
  auto took = std::async(std::launch::async, [&] { return mutex.lock(token); });
  ASSERT_TRUE(clock.await_blocked(1));
  mutex.unlock();
  EXPECT_TRUE(took.get());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace quenzil::rt
