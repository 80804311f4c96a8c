/*
 * Turns a byte count and a bytes-per-second limit into a pause, then sleeps it on a clock, so that
 * transfers average out to the limit.
 */
#include "app/src/account/transfer_throttle.h"

#include <limits>

namespace quenzil::app {
namespace {

// Wide enough for any byte count times a million.
__extension__ typedef unsigned __int128 Wide;

}  // namespace

std::optional<std::chrono::microseconds> throttle_pause(uint64_t bytes, uint64_t limit_bps) {
  if (bytes == 0 || limit_bps == 0) return std::nullopt;
  const Wide product = static_cast<Wide>(bytes) * 1'000'000u;
  // A product below the limit means less than one microsecond: 1 byte at 2,000,000 B/s gives
  // 1,000,000 < 2,000,000, so there is no pause.
  if (limit_bps > product) return std::nullopt;
  const Wide micros = product / limit_bps;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<std::chrono::microseconds::rep>::max());
  // Clamped to the largest microsecond count the duration holds.
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(
      micros > kMax ? kMax : static_cast<uint64_t>(micros)));
}

bool throttle_transfer(const base::Clock& clock, uint64_t bytes, uint64_t limit_bps,
                       const rt::CancelToken& cancel) {
  const auto pause = throttle_pause(bytes, limit_bps);
  if (!pause) return true;
  const auto micros = static_cast<uint64_t>(pause->count());
  // Rounds up to whole milliseconds: 1500 µs sleeps 2 ms, and 2000 µs also sleeps 2 ms.
  return rt::sleep_for(clock, micros / 1000 + (micros % 1000 != 0 ? 1 : 0), cancel);
}

}  // namespace quenzil::app
