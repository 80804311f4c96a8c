// Keeps the transfers of one direction under a bandwidth limit by pacing
// their bytes as they move: every piece a download receives or an upload
// sends is told to pace(), which waits until the bytes moved so far fit the
// limit. One throttle per direction serves every transfer of that direction
// at once (the application state holds the two), so transfers that overlap
// share the limit rather than each taking all of it. Each wait ends at the
// caller's stop. The mirror pass's downloads, the start-up recovery, the
// mirror-mode hydration and the push of queued uploads pace through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::engine {

// How long `bytes` take at `limit_bps` bytes per second, to the whole
// microsecond below; none when either is 0 or the time would be under one
// microsecond. Computed in 128 bits, so no byte count wraps to a short
// pause; a pause beyond what 64 bits of microseconds hold is that maximum.
std::optional<std::chrono::microseconds> transfer_time(uint64_t bytes, uint64_t limit_bps);

class TransferThrottle {
 public:
  explicit TransferThrottle(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}
  TransferThrottle(const TransferThrottle&) = delete;
  TransferThrottle& operator=(const TransferThrottle&) = delete;

  // Accounts for `bytes` that have just moved under `limit_bps` (bytes per
  // second; 0 is no limit) and waits until the bytes moved through this
  // throttle fit the limit (whole milliseconds, rounded up). Up to one
  // second's worth of bytes moves without a wait (the time bytes spent
  // arriving over a slower network counts towards their time at the limit);
  // time nobody used beyond that is not saved up. The limit is the caller's
  // at each call, so a changed setting applies from the next piece on. False
  // when `stop` ended the wait first (or had ended before it); the bytes
  // still count.
  bool pace(uint64_t bytes, uint64_t limit_bps, const rt::CancelToken& stop);

 private:
  const std::shared_ptr<const base::Clock> clock_;
  rt::Mutex mutex_;
  // Steady microseconds at which the bytes accounted for so far have had
  // their time at the limit; 0 while nothing was paced.
  uint64_t paid_until_us_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quenzil::engine
