// A mutual-exclusion lock whose wait can be given up: lock(token) returns
// false when the token is cancelled or its deadline passes before the lock
// is free. The engine lock is one: it is held across server calls, so a
// caller that must not wait for ever (an on-demand delete or move) waits
// with a deadline. Also a plain lock (lock, try_lock, unlock) for
// std::unique_lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/rt/cancel.h"

namespace quenzil::rt {

class CancellableMutex {
 public:
  CancellableMutex() = default;
  CancellableMutex(const CancellableMutex&) = delete;
  CancellableMutex& operator=(const CancellableMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  // Waits for the lock until `cancel` ends; whether it was taken.
  bool lock(const CancelToken& cancel);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;  // guarded by mutex_
};

}  // namespace quenzil::rt
