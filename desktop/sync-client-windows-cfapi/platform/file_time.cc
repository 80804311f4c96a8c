/*
 * Converts Unix times into file times in 100 ns ticks. Milliseconds are multiplied by 10000 and
 * nanoseconds are floor-divided by 100, and then the 1970 epoch offset is added. Overflow in
 * either step is caught by the GCC/Clang checked-arithmetic builtins and pinned to the int64_t
 * limits rather than wrapping.
 */
#include "sync-client-windows-cfapi/platform/file_time.h"

#include <limits>

namespace quenzil::cfapi::platform {

int64_t file_time_from_unix_ms(int64_t ms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t ticks = 0;
  // A product that overflows takes the sign of ms. For example, kMax / 10000 + 1 gives kMax.
  if (__builtin_mul_overflow(ms, int64_t{10'000}, &ticks)) ticks = ms < 0 ? kMin : kMax;
  int64_t out = 0;
  // The epoch offset is positive, so only the upward direction can overflow.
  if (__builtin_add_overflow(ticks, kFileTimeUnixEpoch, &out)) out = kMax;
  return out;
}

int64_t file_time_from_unix_ns(int64_t ns) {
  // Floored, so that the nanoseconds of one tick before 1970 make the same time.
  const int64_t ticks = ns / 100 - (ns % 100 < 0 ? 1 : 0);
  int64_t out = 0;
  if (__builtin_add_overflow(ticks, kFileTimeUnixEpoch, &out)) out = ticks < 0 ? std::numeric_limits<int64_t>::min()
                                                                               : std::numeric_limits<int64_t>::max();
  return out;
}

}  // namespace quenzil::cfapi::platform
