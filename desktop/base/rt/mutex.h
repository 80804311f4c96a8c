// The locks of the client, in a form Clang's thread-safety analysis checks
// (base/rt/thread_annotations.h): a member marked GUARDED_BY(mutex_) can only
// be reached while the lock is held, a function marked REQUIRES(mutex_) only
// called under it. Same costs and rules as the standard types they wrap:
//
//   Mutex        std::mutex                MutexLock   std::lock_guard
//   SharedMutex  std::shared_mutex         UniqueLock  std::unique_lock
//   CondVar      std::condition_variable   ReaderLock  std::shared_lock
//
// A predicate given to CondVar::wait runs under the lock, which the analysis
// cannot see through the call: a lambda that reads guarded state says so,
// `[&]() REQUIRES(mutex_) { return ready_; }`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/rt/thread_annotations.h"

namespace quenzil::rt {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // Tells the analysis that the caller holds the lock where it cannot see it
  // (a callback that its owner documents as run under the lock). Checks
  // nothing at run time.
  void assert_held() const ASSERT_CAPABILITY(this) {}

  // The standard mutex inside, for the clock's waits (base::ClockWait sits
  // below this module). Lock it only through the types above.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// A lock for readers and one writer: the item index, read far more than written.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds `mutex` exclusively from construction to destruction.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds `mutex` shared from construction to destruction.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds `mutex` from construction, may let it go and take it again, and
// lets it go at destruction if it holds it then; what CondVar waits with.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~UniqueLock() RELEASE() {}  // the standard lock lets go if it holds
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

  // The standard lock inside, for the clock's waits (base::ClockWait).
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  // Blocks until notified (or woken spuriously); `lock` holds its mutex
  // again on return.
  void wait(UniqueLock& lock) { cv_.wait(lock.native()); }

  // Blocks until `ready()` holds; `ready` runs with the lock held.
  // The analysis does not follow `ready` here: the lambda carries REQUIRES.
  template <typename Ready>
  void wait(UniqueLock& lock, Ready ready) NO_THREAD_SAFETY_ANALYSIS {
    cv_.wait(lock.native(), std::move(ready));
  }

  // As wait(lock, ready), giving up after `timeout` of real time: whether
  // `ready()` held. For waits with no clock of their own (test helpers); a
  // wait the client's clock can end goes through rt::BoundedWait.
  template <typename Rep, typename Period, typename Ready>
  bool wait_for(UniqueLock& lock, std::chrono::duration<Rep, Period> timeout,
                Ready ready) NO_THREAD_SAFETY_ANALYSIS {
    return cv_.wait_for(lock.native(), timeout, std::move(ready));
  }

  // The standard condition variable inside, for the clock's waits
  // (base::ClockWait).
  std::condition_variable& native() { return cv_; }

 private:
  std::condition_variable cv_;
};

}  // namespace quenzil::rt
