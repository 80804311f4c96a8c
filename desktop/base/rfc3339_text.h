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

// The clock's current time as that text.
inline std::string rfc3339_now(const Clock& clock) { return rfc3339_utc_text(clock.now_ns()); }

}  // namespace quenzil::base
