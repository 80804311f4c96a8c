// The one wait loop under every blocking primitive of the runtime (notifier,
// lock, sleep, task result): it ends when the caller's condition holds, a
// deadline passes on the injectable clock, or a cancellation token ends.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::rt {

enum class WaitEnd : uint8_t { kReady, kTimedOut, kCancelled };

// Make it before taking `mutex` and let it go after releasing it:
//
//   BoundedWait wait(clock, clock.deadline_after(ms), cancel, mutex_, cv_);
//   UniqueLock lock(mutex_);
//   if (wait.wait(lock, [&]() REQUIRES(mutex_) { return ready_; }) != WaitEnd::kReady) ...
//
// Take the deadline before making the wait: a ManualClock moved once the
// wait exists is then sure to end it.
class BoundedWait {
 public:
  BoundedWait(const base::Clock& clock, uint64_t deadline, const CancelToken& cancel,
              Mutex& mutex, CondVar& cv)
      : cancel_(cancel),
        deadline_(deadline),
        // A deadline on another clock than ours needs a thread to watch it.
        until_(&cancel.clock() == &clock ? std::min(deadline, cancel.deadline()) : deadline),
        registration_(cancel,
                      [&mutex, &cv] {
                        { MutexLock guard(mutex); }
                        cv.notify_all();
                      },
                      &cancel.clock() == &clock ? CancelRegistration::Deadline::kIgnore
                                                : CancelRegistration::Deadline::kWatch),
        clock_wait_(clock, mutex.native(), cv.native()) {}

  // `lock` holds the mutex given at construction. The condition is checked
  // first, so a wait whose condition already holds is kReady. `ready` runs
  // under the lock: the analysis cannot follow it here, the lambda says
  // REQUIRES itself.
  template <typename Ready>
  WaitEnd wait(UniqueLock& lock, Ready ready) NO_THREAD_SAFETY_ANALYSIS {
    for (;;) {
      if (ready()) return WaitEnd::kReady;
      if (cancel_.is_cancelled()) return WaitEnd::kCancelled;
      if (clock_wait_.passed(deadline_)) return WaitEnd::kTimedOut;
      clock_wait_.until(lock.native(), until_);
    }
  }

 private:
  const CancelToken& cancel_;
  uint64_t deadline_;
  uint64_t until_;
  CancelRegistration registration_;
  base::ClockWait clock_wait_;
};

}  // namespace quenzil::rt
