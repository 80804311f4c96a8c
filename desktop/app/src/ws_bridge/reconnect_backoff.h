// The wait between the server-event bridge's connection attempts: 500 ms,
// doubled after every wait that ran its full length, at most 30 s, and back
// to 500 ms when the reconnect-now signal cut a wait short. A good
// connection does not reset it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quenzil::app {

inline constexpr uint64_t kReconnectStartMs = 500;
inline constexpr uint64_t kReconnectCapMs = 30'000;

// The delay after a wait of `delay_ms` that ran out.
constexpr uint64_t next_reconnect_delay(uint64_t delay_ms) {
  return std::min(delay_ms * 2, kReconnectCapMs);
}

}  // namespace quenzil::app
