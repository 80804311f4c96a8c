// The client's notion of "now": unsigned Unix milliseconds, 0 before 1970.
// Everything that reads the time takes a Clock so tests can run in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

namespace quenzil::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix milliseconds, rounded down; 0 when the clock reads before 1970.
  virtual uint64_t now_ms() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  uint64_t now_ms() const override;
};

// A clock that only moves when told to; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 0) : now_(start_ms) {}
  uint64_t now_ms() const override { return now_.load(); }
  void set(uint64_t ms) { now_.store(ms); }
  void advance(uint64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint64_t> now_;
};

// The process's system clock, for callers that are not handed one.
const Clock& system_clock();

// now_ms() of the system clock.
uint64_t unix_now_ms();

}  // namespace quenzil::base
