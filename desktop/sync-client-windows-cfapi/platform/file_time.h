// File times as the on-demand file service keeps them: 100 ns units since
// 1601-01-01 UTC. The provider writes them into placeholder metadata; the
// simulator stamps the shell's writes with them.
#pragma once

#include <cstdint>

namespace quenzil::cfapi::platform {

// The file time of 1970-01-01 UTC.
inline constexpr int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

// Unix milliseconds as a file time. Both steps saturate: a product that
// overflows becomes the largest or smallest value of its sign, a sum that
// overflows the largest value.
int64_t file_time_from_unix_ms(int64_t ms);
// Unix nanoseconds as a file time (to the 100 ns below); the sum saturates
// as above.
int64_t file_time_from_unix_ns(int64_t ns);

}  // namespace quenzil::cfapi::platform
