// The wake-up signal between tasks: the daemon waits on one between rounds
// (woken by "Sync now", resume and network changes), the reconnect waits of
// the server connections on another. Two ways to wake: notify_one wakes one
// current waiter or, with nobody waiting, stores one permit that the next
// wait takes at once (several stored while nobody waits are one);
// notify_waiters wakes every current waiter and stores nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/clock.h"
#include "base/rt/cancel.h"

namespace quenzil::rt {

enum class NotifyWait : uint8_t { kNotified, kTimedOut, kCancelled };

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();

  // Waits for a notification (or takes the stored permit), with no limit
  // but `cancel`.
  NotifyWait wait(const CancelToken& cancel = {});
  // As wait(), ending after `timeout_ms` on `clock`: says which came first.
  // A notification that arrives together with the time-out wins.
  NotifyWait wait_for(const base::Clock& clock, uint64_t timeout_ms,
                      const CancelToken& cancel = {});

 private:
  NotifyWait wait_until(const base::Clock& clock, uint64_t deadline, const CancelToken& cancel);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;       // guarded by mutex_
  uint64_t waiters_ = 0;      // guarded by mutex_
  uint64_t wake_one_ = 0;     // guarded by mutex_: wake-ups owed to current waiters
  uint64_t generation_ = 0;   // guarded by mutex_: counts notify_waiters calls
};

}  // namespace quenzil::rt
