// The wake-up signal between tasks: the daemon waits on one between rounds
// (woken by "Sync now", resume and network changes), the reconnect waits of
// the server connections on another. Two ways to wake: notify_one wakes one
// current waiter or, with nobody waiting, stores one permit that the next
// wait takes at once (several stored while nobody waits are one);
// notify_waiters wakes every current waiter and stores nothing. A wake-up
// can also be promised ahead (promise), to be given later (keep_promise) or
// taken back (withdraw_promise): a task that owes the waiter one says so
// before it has come to it.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::rt {

enum class NotifyWait : uint8_t { kNotified, kTimedOut, kCancelled };

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() EXCLUDES(mutex_);
  void notify_waiters() EXCLUDES(mutex_);

  // One wake-up more is on its way: until keep_promise() gives it (as
  // notify_one does) or withdraw_promise() takes it back, a waiter here is
  // not idle (await_idle_waiter). Each promise is kept or withdrawn once.
  void promise() EXCLUDES(mutex_);
  void keep_promise() EXCLUDES(mutex_);
  void withdraw_promise() EXCLUDES(mutex_);

  // Waits for a notification (or takes the stored permit), with no limit
  // but `cancel`.
  NotifyWait wait(const CancelToken& cancel = {});
  // As wait(), ending after `timeout_ms` on `clock`: says which came first.
  // A notification that arrives together with the time-out wins.
  NotifyWait wait_for(const base::Clock& clock, uint64_t timeout_ms,
                      const CancelToken& cancel = {});

  // Waits, at most `timeout_ms` on `clock`, until a task waits here with no
  // wake-up owed or promised to it and no permit stored: it ran out of work. For tests
  // that must not act while the daemon's cycles still run; false when the
  // time ran out.
  bool await_idle_waiter(const base::Clock& clock, uint64_t timeout_ms) EXCLUDES(mutex_);

 private:
  void notify_one_locked() REQUIRES(mutex_);
  NotifyWait wait_until(const base::Clock& clock, uint64_t deadline, const CancelToken& cancel)
      EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar cv_;
  bool permit_ GUARDED_BY(mutex_) = false;
  uint64_t waiters_ GUARDED_BY(mutex_) = 0;
  uint64_t wake_one_ GUARDED_BY(mutex_) = 0;    // wake-ups owed to current waiters
  uint64_t promised_ GUARDED_BY(mutex_) = 0;    // wake-ups promised, not yet given
  uint64_t generation_ GUARDED_BY(mutex_) = 0;  // counts notify_waiters calls
};

}  // namespace quenzil::rt
