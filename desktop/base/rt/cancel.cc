/*
 * Cancellation shared through a CancelState: tokens made by cancellable or with_timeout share it,
 * cancel latches one reason under the state's mutex and fires every registered entry's callback
 * once, and a deadline counts as passed whenever the clock shows it, latched or not.
 * CancelRegistration puts an entry in the list, fires it at once if the token already ended, and
 * can start a thread that latches the deadline when it passes; its destructor takes the entry out
 * and joins that thread. sleep_for builds a BoundedWait with a condition that never holds.
 */
#include "base/rt/cancel.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/rt/bounded_wait.h"
#include "base/rt/mutex.h"
#include "base/rt/thread_name.h"

namespace quenzil::rt {
namespace detail {

// Its flags are guarded by the mutex of the state it is registered with,
// which the entry does not point to: the functions that touch them hold it.
struct CancelEntry {
  // Called with the state's mutex held, at most once, as the fired flag keeps it.
  std::function<void()> callback;
  bool fired = false;
  bool removed = false;
};

struct CancelState {
  const base::Clock* clock = nullptr;  // none: no deadline
  uint64_t deadline = base::kNoDeadline;
  uint64_t timeout_ms = 0;
  std::atomic<CancelReason> latched{CancelReason::kNone};

  Mutex mutex;
  CondVar cv;  // wakes deadline watchers
  std::vector<CancelEntry*> entries GUARDED_BY(mutex);

  // A passed deadline is reported without being latched, so callbacks only run once something
  // latches it.
  CancelReason reason() const {
    const CancelReason r = latched.load();
    if (r != CancelReason::kNone) return r;
    if (clock != nullptr && clock->steady_ms() >= deadline) return CancelReason::kDeadlineExceeded;
    return CancelReason::kNone;
  }

  void cancel_locked(CancelReason why) REQUIRES(mutex) {
    // The first reason wins; later cancels do nothing.
    if (latched.load() != CancelReason::kNone) return;
    latched.store(why);
    for (CancelEntry* entry : entries) fire_locked(*entry);
    // Wakes the deadline watchers so they see the latched reason and leave their loop.
    cv.notify_all();
  }

  void fire_locked(CancelEntry& entry) REQUIRES(mutex) {
    if (entry.fired) return;
    entry.fired = true;
    entry.callback();
  }
};

}  // namespace detail

CancelToken CancelToken::cancellable() {
  return CancelToken(std::make_shared<detail::CancelState>());
}

CancelToken CancelToken::with_timeout(const base::Clock& clock, uint64_t timeout_ms) {
  auto state = std::make_shared<detail::CancelState>();
  state->clock = &clock;
  state->deadline = clock.deadline_after(timeout_ms);
  state->timeout_ms = timeout_ms;
  return CancelToken(std::move(state));
}

void CancelToken::cancel() const {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  const CancelReason now = state_->reason();  // a passed deadline stays the reason
  state_->cancel_locked(now == CancelReason::kNone ? CancelReason::kCancelled : now);
}

CancelReason CancelToken::reason() const {
  return state_ ? state_->reason() : CancelReason::kNone;
}

uint64_t CancelToken::deadline() const { return state_ ? state_->deadline : base::kNoDeadline; }

const base::Clock& CancelToken::clock() const {
  // A token with no clock answers with the system clock.
  return state_ && state_->clock ? *state_->clock : base::system_clock();
}

base::Error CancelToken::error(std::string_view what) const {
  if (reason() == CancelReason::kDeadlineExceeded) {
    // With a 250 ms timeout passed: "<what> timed out after 250 ms"; a deadline reason needs a
    // state, so state_ is set here.
    return base::Error(fmt::format("{} timed out after {} ms", what, state_->timeout_ms));
  }
  return base::Error(fmt::format("{} was cancelled", what));
}

CancelRegistration::CancelRegistration(const CancelToken& token, std::function<void()> callback,
                                       Deadline deadline)
    : state_(token.state_) {
  // An empty token has nothing to register, and the destructor returns at once too.
  if (!state_) return;
  entry_ = std::make_unique<detail::CancelEntry>();
  entry_->callback = std::move(callback);
  {
    MutexLock lock(state_->mutex);
    // The entry goes in under the same lock as the check below, so a cancel cannot fall between
    // them.
    state_->entries.push_back(entry_.get());
    const CancelReason now = state_->reason();
    if (now != CancelReason::kNone) {
      state_->cancel_locked(now);  // latches a deadline that has passed
      // If a reason was latched already, cancel_locked returned without firing, so this fires the
      // new entry; otherwise cancel_locked fired it and the fired flag stops a second call.
      state_->fire_locked(*entry_);
      return;
    }
  }
  if (deadline == Deadline::kWatch && state_->clock != nullptr) {
    // The shared state is held by the thread; the entry pointer stays valid because the destructor
    // joins before the entry is freed.
    watcher_ = std::thread([state = state_, entry = entry_.get()] {
      set_current_thread_name("qz-deadline");
      base::ClockWait wait(*state->clock, state->mutex.native(), state->cv.native());
      UniqueLock lock(state->mutex);
      // Ends when the registration is removed, a reason is latched, or the deadline passes.
      while (!entry->removed && state->latched.load() == CancelReason::kNone) {
        if (wait.passed(state->deadline)) {
          state->cancel_locked(CancelReason::kDeadlineExceeded);
          break;
        }
        wait.until(lock.native(), state->deadline);
      }
    });
  }
}

CancelRegistration::~CancelRegistration() {
  if (!state_) return;
  {
    MutexLock lock(state_->mutex);
    // Marked removed under the lock, then the notify below wakes the watcher so the join cannot
    // hang.
    entry_->removed = true;
    auto& entries = state_->entries;
    entries.erase(std::find(entries.begin(), entries.end(), entry_.get()));
  }
  state_->cv.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool sleep_for(const base::Clock& clock, uint64_t ms, const CancelToken& cancel) {
  Mutex mutex;
  CondVar cv;
  BoundedWait wait(clock, clock.deadline_after(ms), cancel, mutex, cv);
  UniqueLock lock(mutex);
  // The condition never holds, so the result is true only when the whole time passed and false
  // when the token ended first.
  return wait.wait(lock, [] { return false; }) == WaitEnd::kTimedOut;
}

}  // namespace quenzil::rt
