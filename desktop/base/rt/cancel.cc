#include "base/rt/cancel.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/rt/bounded_wait.h"
#include "base/rt/thread_name.h"

namespace quenzil::rt {
namespace detail {

struct CancelEntry {
  std::function<void()> callback;
  bool fired = false;  // guarded by CancelState::mutex
  bool removed = false;  // guarded by CancelState::mutex
};

struct CancelState {
  const base::Clock* clock = nullptr;  // none: no deadline
  uint64_t deadline = base::kNoDeadline;
  uint64_t timeout_ms = 0;
  std::atomic<CancelReason> latched{CancelReason::kNone};

  std::mutex mutex;
  std::condition_variable cv;        // wakes deadline watchers
  std::vector<CancelEntry*> entries;  // guarded by mutex

  CancelReason reason() const {
    const CancelReason r = latched.load();
    if (r != CancelReason::kNone) return r;
    if (clock != nullptr && clock->steady_ms() >= deadline) return CancelReason::kDeadlineExceeded;
    return CancelReason::kNone;
  }

  // requires: mutex held.
  void cancel_locked(CancelReason why) {
    if (latched.load() != CancelReason::kNone) return;
    latched.store(why);
    for (CancelEntry* entry : entries) fire_locked(*entry);
    cv.notify_all();
  }

  // requires: mutex held.
  static void fire_locked(CancelEntry& entry) {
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
  std::lock_guard lock(state_->mutex);
  const CancelReason now = state_->reason();  // a passed deadline stays the reason
  state_->cancel_locked(now == CancelReason::kNone ? CancelReason::kCancelled : now);
}

CancelReason CancelToken::reason() const {
  return state_ ? state_->reason() : CancelReason::kNone;
}

uint64_t CancelToken::deadline() const { return state_ ? state_->deadline : base::kNoDeadline; }

const base::Clock& CancelToken::clock() const {
  return state_ && state_->clock ? *state_->clock : base::system_clock();
}

base::Error CancelToken::error(std::string_view what) const {
  if (reason() == CancelReason::kDeadlineExceeded) {
    return base::Error(fmt::format("{} timed out after {} ms", what, state_->timeout_ms));
  }
  return base::Error(fmt::format("{} was cancelled", what));
}

CancelRegistration::CancelRegistration(const CancelToken& token, std::function<void()> callback,
                                       Deadline deadline)
    : state_(token.state_) {
  if (!state_) return;
  entry_ = std::make_unique<detail::CancelEntry>();
  entry_->callback = std::move(callback);
  {
    std::lock_guard lock(state_->mutex);
    state_->entries.push_back(entry_.get());
    const CancelReason now = state_->reason();
    if (now != CancelReason::kNone) {
      state_->cancel_locked(now);  // latches a deadline that has passed
      detail::CancelState::fire_locked(*entry_);
      return;
    }
  }
  if (deadline == Deadline::kWatch && state_->clock != nullptr) {
    watcher_ = std::thread([state = state_, entry = entry_.get()] {
      set_current_thread_name("qz-deadline");
      base::ClockWait wait(*state->clock, state->mutex, state->cv);
      std::unique_lock lock(state->mutex);
      while (!entry->removed && state->latched.load() == CancelReason::kNone) {
        if (wait.passed(state->deadline)) {
          state->cancel_locked(CancelReason::kDeadlineExceeded);
          break;
        }
        wait.until(lock, state->deadline);
      }
    });
  }
}

CancelRegistration::~CancelRegistration() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    entry_->removed = true;
    auto& entries = state_->entries;
    entries.erase(std::find(entries.begin(), entries.end(), entry_.get()));
  }
  state_->cv.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool sleep_for(const base::Clock& clock, uint64_t ms, const CancelToken& cancel) {
  std::mutex mutex;
  std::condition_variable cv;
  BoundedWait wait(clock, clock.deadline_after(ms), cancel, mutex, cv);
  std::unique_lock lock(mutex);
  return wait.wait(lock, [] { return false; }) == WaitEnd::kTimedOut;
}

}  // namespace quenzil::rt
