#include "base/clock.h"

#include <algorithm>

namespace quenzil::base {

uint64_t SystemClock::now_ms() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

int64_t SystemClock::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t SystemClock::steady_ms() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SystemClock::block(ClockWait& wait, std::unique_lock<std::mutex>& lock,
                        uint64_t deadline) const {
  if (deadline == kNoDeadline) {
    wait.cv().wait(lock);
    return;
  }
  const uint64_t now = steady_ms();
  if (now >= deadline) return;
  wait.cv().wait_for(lock, std::chrono::milliseconds(deadline - now));
}

void ManualClock::set(uint64_t ms) {
  now_.store(ms);
  wake_all();
}

void ManualClock::advance(uint64_t ms) {
  now_.fetch_add(ms);
  wake_all();
}

// A wait checks the time and blocks while holding its mutex, so taking that
// mutex here before notifying means the wait either saw the new time or is
// already blocked and gets the notification. A blocked one stops counting
// here, not when its thread next runs: a test that looks at the count right
// after the move must not move the clock again for a wait already woken.
void ManualClock::wake_all() const {
  {
    std::lock_guard guard(waits_mutex_);
    for (ClockWait* wait : waits_) {
      {
        std::lock_guard wait_guard(wait->mutex());
        std::lock_guard blocked_guard(blocked_mutex_);
        forget_blocked_locked(*wait);
      }
      wait->cv().notify_all();
    }
  }
  blocked_changed_.notify_all();
}

void ManualClock::forget_blocked_locked(const ClockWait& wait) const {
  if (const auto found = std::find(blocked_.begin(), blocked_.end(), &wait); found != blocked_.end()) {
    blocked_.erase(found);
  }
}

size_t ManualClock::blocked() const {
  std::lock_guard guard(blocked_mutex_);
  return blocked_.size();
}

bool ManualClock::await_blocked(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(blocked_mutex_);
  return blocked_changed_.wait_for(lock, timeout, [&] { return blocked_.size() >= count; });
}

void ManualClock::enter(ClockWait& wait) const {
  std::lock_guard guard(waits_mutex_);
  waits_.push_back(&wait);
}

void ManualClock::leave(ClockWait& wait) const {
  std::lock_guard guard(waits_mutex_);
  waits_.erase(std::find(waits_.begin(), waits_.end(), &wait));
}

// Only a move of the clock (or the waiter's own condition) ends the wait. The
// count goes up while the wait's mutex is still held, so whoever sees it can
// take that mutex only once the wait is blocked.
void ManualClock::block(ClockWait& wait, std::unique_lock<std::mutex>& lock, uint64_t deadline) const {
  if (const uint64_t pass = pass_short_waits_.load(); pass != 0 && deadline != kNoDeadline) {
    uint64_t now = now_.load();
    if (deadline <= now || deadline - now <= pass) {
      while (now < deadline && !now_.compare_exchange_weak(now, deadline)) {
      }
      return;
    }
  }
  {
    std::lock_guard guard(blocked_mutex_);
    blocked_.push_back(&wait);
  }
  blocked_changed_.notify_all();
  wait.cv().wait(lock);
  // Woken by its own condition (or spuriously) it is still listed.
  {
    std::lock_guard guard(blocked_mutex_);
    forget_blocked_locked(wait);
  }
  blocked_changed_.notify_all();
}

const Clock& system_clock() {
  static const SystemClock clock;  // stateless: not mutable global state
  return clock;
}

uint64_t unix_now_ms() { return system_clock().now_ms(); }

}  // namespace quenzil::base
