#include "base/rt/cancellable_mutex.h"

#include "base/rt/bounded_wait.h"

namespace quenzil::rt {

void CancellableMutex::lock() {
  UniqueLock lock(mutex_);
  released_.wait(lock, [&]() REQUIRES(mutex_) { return !held_; });
  held_ = true;
}

bool CancellableMutex::try_lock() {
  MutexLock lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

// All waiters look: one takes the lock, a cancelled one leaves. Notified
// under the lock, as the next holder may destroy the mutex once it has it.
void CancellableMutex::unlock() {
  MutexLock lock(mutex_);
  held_ = false;
  released_.notify_all();
}

bool CancellableMutex::lock(const CancelToken& cancel) {
  BoundedWait wait(cancel.clock(), base::kNoDeadline, cancel, mutex_, released_);
  UniqueLock lock(mutex_);
  if (wait.wait(lock, [&]() REQUIRES(mutex_) { return !held_; }) != WaitEnd::kReady) return false;
  held_ = true;
  return true;
}

}  // namespace quenzil::rt
