#include "base/rt/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quenzil::rt {
namespace {

// A counter behind its lock, as the client's classes keep their state.
class Counter {
 public:
  void add(int n) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ += n;
    changed_.notify_all();
  }
  // Waits (at most `timeout` of real time) until the value reaches `target`.
  bool await(int target, std::chrono::milliseconds timeout) EXCLUDES(mutex_) {
    UniqueLock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return value_ >= target; });
  }
  int value() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  Mutex mutex_;
  CondVar changed_;
  int value_ GUARDED_BY(mutex_) = 0;
};

TEST(Mutex, ALockExcludesOthersUntilItIsLetGo) {
  Counter counter;
  std::future<void> adder;
  {
    MutexLock lock(counter.mutex());
    adder = std::async(std::launch::async, [&] { counter.add(1); });
    // The adder cannot get in while the lock is held.
    EXPECT_EQ(adder.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  }
  adder.get();
  EXPECT_EQ(counter.value(), 1);
}

// Whether another thread can take `mutex` now (it lets go at once).
bool free_for_another_thread(Mutex& mutex) {
  return std::async(std::launch::async, [&] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         }).get();
}

TEST(Mutex, TryLockFailsWhileHeldAndSucceedsOnceFree) {
  Mutex mutex;
  UniqueLock lock(mutex);
  EXPECT_FALSE(free_for_another_thread(mutex));
  lock.unlock();
  EXPECT_FALSE(lock.owns_lock());
  EXPECT_TRUE(free_for_another_thread(mutex));
  lock.lock();
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_FALSE(free_for_another_thread(mutex));
}

TEST(CondVar, AWaitWithAConditionEndsWhenItHoldsOrTimesOut) {
  Counter counter;
  auto waiter = std::async(std::launch::async, [&] { return counter.await(3, std::chrono::seconds(20)); });
  for (int i = 0; i < 3; ++i) counter.add(1);
  EXPECT_TRUE(waiter.get());
  // Nothing adds any more: a wait for more ends with its time-out.
  EXPECT_FALSE(counter.await(4, std::chrono::milliseconds(1)));
}

TEST(SharedMutex, ReadersShareTheLockAndAWriterWaitsForThem) {
  SharedMutex mutex;
  std::promise<void> writer_started;
  std::future<void> writer;
  {
    ReaderLock reader(mutex);
    // A second reader gets in beside the first.
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                  ReaderLock second(mutex);
                  return true;
                }).get());
    writer = std::async(std::launch::async, [&] {
      writer_started.set_value();
      WriterLock lock(mutex);
    });
    writer_started.get_future().wait();
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  }
  writer.get();  // in once the readers are gone
}

}  // namespace
}  // namespace quenzil::rt
