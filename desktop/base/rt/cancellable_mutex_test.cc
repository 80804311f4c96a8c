#include "base/rt/cancellable_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/clock.h"

namespace quenzil::rt {
namespace {

// Lets go of a lock that another thread took: these tests hand the lock
// between threads on purpose, which the lock analysis cannot follow.
void release_taken_elsewhere(CancellableMutex& mutex) NO_THREAD_SAFETY_ANALYSIS { mutex.unlock(); }

// Whether the lock is taken now; a probe that lets go at once of what it got.
bool is_taken(CancellableMutex& mutex) {
  if (!mutex.try_lock()) return true;
  mutex.unlock();
  return false;
}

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
  EXPECT_TRUE(is_taken(mutex));  // still ours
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
  const bool blocked = clock.await_blocked(1);
  mutex.unlock();  // before a failed check ends the test: the waiter would wait for ever
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(took.get());
  EXPECT_TRUE(is_taken(mutex));
  release_taken_elsewhere(mutex);
  EXPECT_FALSE(is_taken(mutex));
}

}  // namespace
}  // namespace quenzil::rt
