// Reading the server's date-time texts (an item's `updated_at`) as Unix
// milliseconds. The state model calls it for every item the server reports;
// a text it cannot read gives 0 ("unknown"), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenzil::base {

// Milliseconds since 1970-01-01T00:00:00Z (negative before), fractions below
// a millisecond dropped. Reads, over the whole text:
//  - an RFC 3339 date-time: YYYY-MM-DD, then "T", "t" or " ", then hh:mm:ss
//    with optional ".digits", then "Z", "z" or +hh:mm / -hh:mm;
//  - else the pattern "%Y-%m-%d %H:%M:%S" taken as UTC (four-digit year, the
//    other fields one or two digits);
//  - else gives 0. The empty text gives 0.
// Dates must exist (month 1-12, day within the month, leap years counted);
// hours 0-23, minutes 0-59, seconds 0-60 (60 is a leap second, read as the
// first second of the next minute).
int64_t parse_timestamp_ms(std::string_view text);

// The RFC 3339 reading of parse_timestamp_ms alone, and nothing for a text it
// cannot read: for callers that put a time of their own in place of an
// unreadable one (1970-01-01T00:00:00Z is then a time, not "unknown").
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace quenzil::base
