// Time texts for the web interface and the JSON files the client writes:
// RFC 3339 in UTC with the offset written "+00:00" (never "Z") and a
// fraction of the second only when it is not zero, in 3, 6 or 9 digits, the
// fewest that are exact. Status snapshots, activity entries and conflict
// records take their times from here.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace quenzil::base {

// `unix_ns` nanoseconds since 1970-01-01T00:00:00+00:00 (negative before).
std::string rfc3339_utc_text(int64_t unix_ns);

// `unix_ms` milliseconds since the epoch as that text (a fraction of
// exactly three digits when the milliseconds are not zero), or the empty
// text for a time outside the years 0000 to 9999, which RFC 3339 cannot
// write: the time a change failed, as the web interface lists it.
std::string rfc3339_utc_ms_text(int64_t unix_ms);

// `unix_ns` cut down to its whole second, as that text without fraction, or
// the empty text for a time before 1970-01-01T00:00:00+00:00 or after the
// year 9999: a file's modification time in search results.
std::string rfc3339_utc_seconds_text(int64_t unix_ns);

// The clock's current time as that text.
inline std::string rfc3339_now(const Clock& clock) { return rfc3339_utc_text(clock.now_ns()); }

}  // namespace quenzil::base
