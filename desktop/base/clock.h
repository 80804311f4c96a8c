// The client's notion of time, injectable so tests run in virtual time:
// `now_ms` (unsigned Unix milliseconds, 0 before 1970) for what is stored and
// shown, `steady_ms` for deadlines, and waits that end at a deadline of this
// clock. Everything that reads the time or waits for it takes a Clock; a
// ManualClock wakes its waiters when a test moves it, so back-offs, polls and
// debounces are tested without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace quenzil::base {

// A deadline that never comes: waits until notified.
inline constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

class ClockWait;

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix milliseconds, rounded down; 0 when the clock reads before 1970.
  virtual uint64_t now_ms() const = 0;
  // Unix nanoseconds, for time texts that carry a fraction of the second.
  virtual int64_t now_ns() const { return static_cast<int64_t>(now_ms()) * 1'000'000; }
  // Milliseconds on a clock that never goes back (its origin means nothing):
  // what wait deadlines are measured on.
  virtual uint64_t steady_ms() const = 0;

  // steady_ms() + `ms`, saturating at kNoDeadline.
  uint64_t deadline_after(uint64_t ms) const {
    const uint64_t now = steady_ms();
    return ms >= kNoDeadline - now ? kNoDeadline : now + ms;
  }

 private:
  friend class ClockWait;
  // A wait begins and ends: called without the waiter's mutex held.
  virtual void enter(ClockWait&) const {}
  virtual void leave(ClockWait&) const {}
  // Blocks on the wait's condition variable until it is notified (or wakes
  // spuriously) or steady_ms() reaches `deadline`. requires: `lock` holds the
  // wait's mutex.
  virtual void block(ClockWait& wait, std::unique_lock<std::mutex>& lock,
                     uint64_t deadline) const = 0;
};

// One wait on a condition variable that the clock's time can also end. Make
// it before taking `mutex` and let it go after releasing it (a ManualClock
// takes `mutex` when it moves, so it must know the wait without holding it):
//
//   base::ClockWait wait(clock, mutex_, cv_);
//   std::unique_lock lock(mutex_);
//   while (!ready_ && !clock.passed(deadline)) wait.until(lock, deadline);
class ClockWait {
 public:
  ClockWait(const Clock& clock, std::mutex& mutex, std::condition_variable& cv)
      : clock_(clock), mutex_(mutex), cv_(cv) {
    clock_.enter(*this);
  }
  ~ClockWait() { clock_.leave(*this); }
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;

  // Returns when notified, spuriously, or once the deadline has passed; the
  // caller checks its condition and the deadline again.
  // requires: `lock` holds the mutex given at construction.
  void until(std::unique_lock<std::mutex>& lock, uint64_t deadline) {
    if (deadline != kNoDeadline && clock_.steady_ms() >= deadline) return;
    clock_.block(*this, lock, deadline);
  }
  // Whether the clock has reached `deadline`.
  bool passed(uint64_t deadline) const {
    return deadline != kNoDeadline && clock_.steady_ms() >= deadline;
  }

  std::mutex& mutex() const { return mutex_; }
  std::condition_variable& cv() const { return cv_; }

 private:
  const Clock& clock_;
  std::mutex& mutex_;
  std::condition_variable& cv_;
};

// The system's real-time clock; deadlines on the monotonic clock.
class SystemClock final : public Clock {
 public:
  uint64_t now_ms() const override;
  int64_t now_ns() const override;
  uint64_t steady_ms() const override;

 private:
  void block(ClockWait& wait, std::unique_lock<std::mutex>& lock,
             uint64_t deadline) const override;
};

// A clock that only moves when told to; for tests. Its steady time is its
// Unix time. Moving it wakes every wait in progress on it, so a wait whose
// deadline has come ends. Do not move it while holding a mutex that one of
// its waits uses.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 0) : now_(start_ms) {}
  uint64_t now_ms() const override { return now_.load(); }
  uint64_t steady_ms() const override { return now_.load(); }
  void set(uint64_t ms);
  void advance(uint64_t ms);
  // From now on a wait whose deadline lies at most `ms` ahead passes at
  // once, moving the clock to its deadline (other waits are not woken by
  // that move): code that pauses briefly between steps runs through, while
  // the longer waits a test means to drive still block. 0 (the start)
  // turns it off.
  void pass_short_waits(uint64_t ms) { pass_short_waits_.store(ms); }

  // The number of waits blocked on this clock now: a wait counts from the
  // moment it found its condition false and blocks until it wakes or the
  // clock moves. A wait a move woke counts again only once it blocks again,
  // so right after advance() or set() the count holds no wait that has yet
  // to see the new time.
  size_t blocked() const;
  // Blocks (in real time, at most `timeout`) until at least `count` waits are
  // blocked on this clock; whether they are. Tests call it before moving the
  // clock or notifying, so that lands while the waits block.
  bool await_blocked(size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void enter(ClockWait& wait) const override;
  void leave(ClockWait& wait) const override;
  void block(ClockWait& wait, std::unique_lock<std::mutex>& lock,
             uint64_t deadline) const override;
  void wake_all() const;
  // Drops `wait` from blocked_ when it is there. requires: blocked_mutex_ held.
  void forget_blocked_locked(const ClockWait& wait) const;

  mutable std::atomic<uint64_t> now_;
  std::atomic<uint64_t> pass_short_waits_{0};
  // Taken before any wait's mutex, never after one.
  mutable std::mutex waits_mutex_;
  mutable std::vector<ClockWait*> waits_;  // guarded by waits_mutex_
  // Taken last, holding nothing else while it is held.
  mutable std::mutex blocked_mutex_;
  mutable std::condition_variable blocked_changed_;
  // The waits blocked and not woken by a move since. Guarded by blocked_mutex_.
  mutable std::vector<const ClockWait*> blocked_;
};

// The process's system clock, for callers that are not handed one.
const Clock& system_clock();

// now_ms() of the system clock.
uint64_t unix_now_ms();

}  // namespace quenzil::base
