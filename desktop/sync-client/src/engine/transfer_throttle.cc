#include "sync-client/src/engine/transfer_throttle.h"

#include <algorithm>
#include <limits>

namespace quenzil::engine {
namespace {

// Wide enough for any byte count times a million.
__extension__ typedef unsigned __int128 Wide;

// How much unused time at the limit a transfer may draw on at once.
constexpr uint64_t kCreditUs = 1'000'000;

constexpr uint64_t kMaxMicros = static_cast<uint64_t>(std::numeric_limits<std::chrono::microseconds::rep>::max());

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kMaxMicros - std::min(a, kMaxMicros) ? kMaxMicros : a + b; }

}  // namespace

std::optional<std::chrono::microseconds> transfer_time(uint64_t bytes, uint64_t limit_bps) {
  if (bytes == 0 || limit_bps == 0) return std::nullopt;
  const Wide product = static_cast<Wide>(bytes) * 1'000'000u;
  if (limit_bps > product) return std::nullopt;
  const Wide micros = product / limit_bps;
  return std::chrono::microseconds(
      static_cast<std::chrono::microseconds::rep>(micros > kMaxMicros ? kMaxMicros : static_cast<uint64_t>(micros)));
}

bool TransferThrottle::pace(uint64_t bytes, uint64_t limit_bps, const rt::CancelToken& stop) {
  uint64_t wait_ms = 0;
  {
    rt::MutexLock lock(mutex_);
    const uint64_t now_ms = clock_->steady_ms();
    const uint64_t now_us = now_ms > kMaxMicros / 1000 ? kMaxMicros : now_ms * 1000;
    if (limit_bps == 0) {
      // No limit: nothing is owed, and a limit set later starts afresh.
      paid_until_us_ = 0;
    } else {
      const auto time = transfer_time(bytes, limit_bps);
      const uint64_t earliest = now_us > kCreditUs ? now_us - kCreditUs : 0;
      paid_until_us_ = saturating_add(std::max(paid_until_us_, earliest),
                                      time ? static_cast<uint64_t>(time->count()) : 0);
      if (paid_until_us_ > now_us) {
        const uint64_t owed_us = paid_until_us_ - now_us;
        wait_ms = owed_us / 1000 + (owed_us % 1000 != 0 ? 1 : 0);
      }
    }
  }
  if (wait_ms == 0) return !stop.is_cancelled();
  return rt::sleep_for(*clock_, wait_ms, stop);
}

}  // namespace quenzil::engine
