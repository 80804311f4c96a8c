/*
 * Writes RFC 3339 UTC texts: each entry point splits its count into whole seconds and a fraction
 * with a floor division, and the millisecond and whole-second ones refuse times out of range;
 * text_of then turns the seconds into a civil date and time of day and adds the shortest exact
 * fraction and the +00:00 offset.
 */
#include "base/rfc3339_text.h"

#include <fmt/format.h>

namespace quenzil::base {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days).
CivilDate civil_from_days(int64_t days) {
  // Traced for day 0: 719468 gives era 4, day of era 135080, year of era 369, day of year 306, mp
  // 10, so month 1, day 1, and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

// Rounds toward minus infinity: floor_div(-1, 1000) is 0 - 1 = -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0000-01-01T00:00:00 and 10000-01-01T00:00:00, in seconds since the epoch.
constexpr int64_t kFirstWritableSecond = -62'167'219'200;
constexpr int64_t kPastLastWritableSecond = 253'402'300'800;

// `seconds` since the epoch and `nanos` into the second.
std::string text_of(int64_t seconds, uint32_t nanos) {
  const int64_t days = floor_div(seconds, 86400);
  // Always 0 to 86399: -1 s is day -1 and second 86399, written 23:59:59.
  const auto second_of_day = static_cast<uint32_t>(seconds - days * 86400);
  const CivilDate date = civil_from_days(days);

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month,
                                 date.day, second_of_day / 3600, second_of_day / 60 % 60,
                                 second_of_day % 60);
  // 250 ms gives .250; 1500 ns is not whole microseconds and gives all nine digits, .000001500;
  // 2000 ns gives .000002.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  text += "+00:00";
  return text;
}

}  // namespace

std::string rfc3339_utc_text(int64_t unix_ns) {
  const int64_t seconds = floor_div(unix_ns, kNsPerSecond);
  // -500 ms gives second -1 and 500'000'000 ns into it, so 23:59:59.500 of the day before.
  return text_of(seconds, static_cast<uint32_t>(unix_ns - seconds * kNsPerSecond));
}

std::string rfc3339_utc_ms_text(int64_t unix_ms) {
  const int64_t seconds = floor_div(unix_ms, 1000);
  // The bounds are checked on the floored seconds, so -1 ms still writes 1969 and the last
  // millisecond of 9999 still writes.
  if (seconds < kFirstWritableSecond || seconds >= kPastLastWritableSecond) return {};
  // The remainder is 0 to 999, and 999 * 1'000'000 fits in 32 bits.
  return text_of(seconds, static_cast<uint32_t>(unix_ms - seconds * 1000) * 1'000'000);
}

std::string rfc3339_utc_seconds_text(int64_t unix_ns) {
  const int64_t seconds = floor_div(unix_ns, kNsPerSecond);
  // A negative second is refused, so -1 ns yields the empty text.
  if (seconds < 0 || seconds >= kPastLastWritableSecond) return {};
  // The fraction is dropped, not rounded: 07.999999999 writes 07.
  return text_of(seconds, 0);
}

}  // namespace quenzil::base
