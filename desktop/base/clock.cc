#include "base/clock.h"

#include <chrono>

namespace quenzil::base {

uint64_t SystemClock::now_ms() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

const Clock& system_clock() {
  static const SystemClock clock;  // stateless: not mutable global state
  return clock;
}

uint64_t unix_now_ms() { return system_clock().now_ms(); }

}  // namespace quenzil::base
