/*
 * Checks rfc3339_utc against fixed texts, from the epoch to nonzero milliseconds, and that
 * base::parse_timestamp_ms turns each text back into the same milliseconds.
 */
#include "testing/rfc3339_time.h"

#include <gtest/gtest.h>

#include "base/timestamp.h"

namespace quenzil::testkit {
namespace {

TEST(Rfc3339Utc, WritesUtcWithMillisecondsThatTheClientReadsBack) {
  struct Case {
    uint64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709280000000, "2024-03-01T08:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(rfc3339_utc(c.ms), c.want);
    EXPECT_EQ(base::parse_timestamp_ms(rfc3339_utc(c.ms)), static_cast<int64_t>(c.ms));
  }
}

}  // namespace
}  // namespace quenzil::testkit
