// For tests: a clock whose time passes at once. Every wait with a deadline
// ends by moving the clock to that deadline, so code that pauses between
// retries runs without waiting, and the time it spent pausing can be read
// off the clock afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace quenzil::testkit {

class JumpingClock final : public base::Clock {
 public:
  uint64_t now_ms() const override { return now_.load(); }
  uint64_t steady_ms() const override { return now_.load(); }

 private:
  void block(base::ClockWait& wait, std::unique_lock<std::mutex>& lock,
             uint64_t deadline) const override {
    if (deadline == base::kNoDeadline) {
      wait.cv().wait(lock);
      return;
    }
    uint64_t now = now_.load();
    while (now < deadline && !now_.compare_exchange_weak(now, deadline)) {
    }
  }

  mutable std::atomic<uint64_t> now_{0};
};

}  // namespace quenzil::testkit
