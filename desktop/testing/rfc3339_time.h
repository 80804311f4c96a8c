// Formats the test server's item times ("updated_at", "occurred_at") as
// RFC 3339 texts in UTC with milliseconds: "2024-03-01T08:00:00.000Z".
#pragma once

#include <cstdint>
#include <string>

namespace quenzil::testkit {

std::string rfc3339_utc(uint64_t unix_ms);

}  // namespace quenzil::testkit
