// Keeps a transfer under a bandwidth limit by pausing after it: the
// session's downloads (the start-up recovery, the mirror pass) call it with
// each transfer's size.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

// Pauses on `clock` for as long as `bytes` take at `limit_bps` bytes per
// second (whole milliseconds, rounded down). Returns at once when either is
// 0, and early when `stop` ends.
void throttle_transfer(const base::Clock& clock, uint64_t bytes, uint64_t limit_bps,
                       const rt::CancelToken& stop);

}  // namespace quenzil::app
