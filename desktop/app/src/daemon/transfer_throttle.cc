/*
 * Sleeps for `bytes * 1000 / limit_bps` ms on a cancellable clock. The math is done in `long
 * double`, so large sizes cannot wrap.
 */
#include "app/src/daemon/transfer_throttle.h"

#include "base/rt/cancel.h"

namespace quenzil::app {

void throttle_transfer(const base::Clock& clock, uint64_t bytes, uint64_t limit_bps,
                       const rt::CancelToken& stop) {
  if (bytes == 0 || limit_bps == 0) return;
  // bytes * 1000 / limit milliseconds (the clock's unit), without overflow.
  const long double millis = static_cast<long double>(bytes) * 1000.0L / static_cast<long double>(limit_bps);
  // 500 bytes at 1,000,000 B/s is 0.5 ms, so there is no sleep. 1,500 bytes at 1,000 B/s sleeps
  // 1500 ms.
  if (millis < 1.0L) return;
  // Values at or above 1.8e19 clamp to `UINT64_MAX` rather than overflow the cast.
  const uint64_t pause = millis >= 1.8e19L ? UINT64_MAX : static_cast<uint64_t>(millis);
  (void)rt::sleep_for(clock, pause, stop);
}

}  // namespace quenzil::app
