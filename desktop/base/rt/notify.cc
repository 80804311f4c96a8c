#include "base/rt/notify.h"

#include "base/rt/bounded_wait.h"

namespace quenzil::rt {

// Notifying under the lock: a woken waiter may destroy the notifier as soon
// as it can take the lock.
void Notify::notify_one() {
  MutexLock lock(mutex_);
  notify_one_locked();
}

void Notify::notify_one_locked() {
  if (waiters_ == wake_one_) {
    permit_ = true;
    return;
  }
  ++wake_one_;
  cv_.notify_all();
}

void Notify::notify_waiters() {
  MutexLock lock(mutex_);
  if (waiters_ == 0) return;
  ++generation_;
  // Every current waiter wakes and stops counting as one, so a notify_one
  // that follows stores its permit for the next wait.
  waiters_ = 0;
  wake_one_ = 0;
  cv_.notify_all();
}

void Notify::promise() {
  MutexLock lock(mutex_);
  ++promised_;
}

// The wake-up given under the same lock as the promise goes: nobody sees
// the waiter idle in between.
void Notify::keep_promise() {
  MutexLock lock(mutex_);
  if (promised_ > 0) --promised_;
  notify_one_locked();
}

void Notify::withdraw_promise() {
  MutexLock lock(mutex_);
  if (promised_ > 0) --promised_;
  cv_.notify_all();  // for await_idle_waiter
}

NotifyWait Notify::wait(const CancelToken& cancel) {
  return wait_until(cancel.clock(), base::kNoDeadline, cancel);
}

NotifyWait Notify::wait_for(const base::Clock& clock, uint64_t timeout_ms,
                            const CancelToken& cancel) {
  return wait_until(clock, clock.deadline_after(timeout_ms), cancel);
}

NotifyWait Notify::wait_until(const base::Clock& clock, uint64_t deadline,
                              const CancelToken& cancel) {
  BoundedWait wait(clock, deadline, cancel, mutex_, cv_);
  UniqueLock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return NotifyWait::kNotified;
  }
  const uint64_t generation = generation_;
  ++waiters_;
  cv_.notify_all();  // for await_idle_waiter
  bool counted = true;
  const WaitEnd end = wait.wait(lock, [&]() REQUIRES(mutex_) {
    if (generation_ != generation) {
      counted = false;  // notify_waiters took it off the count
      return true;
    }
    if (wake_one_ == 0) return false;
    --wake_one_;
    return true;
  });
  if (counted) --waiters_;
  switch (end) {
    case WaitEnd::kReady: return NotifyWait::kNotified;
    case WaitEnd::kCancelled: return NotifyWait::kCancelled;
    case WaitEnd::kTimedOut: break;
  }
  return NotifyWait::kTimedOut;
}

bool Notify::await_idle_waiter(const base::Clock& clock, uint64_t timeout_ms) {
  const CancelToken never;
  BoundedWait wait(clock, clock.deadline_after(timeout_ms), never, mutex_, cv_);
  UniqueLock lock(mutex_);
  return wait.wait(lock, [&]() REQUIRES(mutex_) {
    return !permit_ && promised_ == 0 && waiters_ > wake_one_;
  }) == WaitEnd::kReady;
}

}  // namespace quenzil::rt
