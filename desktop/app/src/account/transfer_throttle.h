// The download limit as the daemon keeps to it: after each file it has
// downloaded and written, it pauses for as long as the file's bytes would
// take at the limit's rate. Also what the bandwidth setting of the
// preferences controls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

// How long `bytes` take at `limit_bps` bytes per second, to the whole
// microsecond below; none when either is 0 or the pause would be under one
// microsecond. Computed in 128 bits, so no byte count wraps to a short
// pause; a pause beyond what 64 bits of microseconds hold is that maximum.
std::optional<std::chrono::microseconds> throttle_pause(uint64_t bytes, uint64_t limit_bps);

// Sleeps the pause of throttle_pause on `clock`, rounded up to the
// millisecond; returns at once when there is none, or when `cancel` ends
// (whether the pause ran out).
bool throttle_transfer(const base::Clock& clock, uint64_t bytes, uint64_t limit_bps,
                       const rt::CancelToken& cancel = {});

}  // namespace quenzil::app
