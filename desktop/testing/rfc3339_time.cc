/*
 * Splits milliseconds into whole seconds, broken into UTC parts by gmtime_r, and a remainder
 * printed as three digits, so 123 ms becomes ".123".
 */
#include "testing/rfc3339_time.h"

#include <fmt/format.h>

#include <ctime>

namespace quenzil::testkit {

std::string rfc3339_utc(uint64_t unix_ms) {
  const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                     parts.tm_sec, unix_ms % 1000);
}

}  // namespace quenzil::testkit
