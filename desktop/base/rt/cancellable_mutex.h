// A mutual-exclusion lock whose wait can be given up: lock(token) returns
// false when the token is cancelled or its deadline passes before the lock
// is free. The engine lock is one: it is held across server calls, so a
// caller that must not wait for ever (an on-demand delete or move) waits
// with a deadline. Also a plain lock (lock, try_lock, unlock) for
// std::unique_lock.
#pragma once

#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::rt {

class CAPABILITY("mutex") CancellableMutex {
 public:
  CancellableMutex() = default;
  CancellableMutex(const CancellableMutex&) = delete;
  CancellableMutex& operator=(const CancellableMutex&) = delete;

  void lock() ACQUIRE();
  bool try_lock() TRY_ACQUIRE(true);
  void unlock() RELEASE();
  // Waits for the lock until `cancel` ends; whether it was taken.
  bool lock(const CancelToken& cancel) TRY_ACQUIRE(true);

 private:
  Mutex mutex_;
  CondVar released_;
  bool held_ GUARDED_BY(mutex_) = false;
};

}  // namespace quenzil::rt
