/*
 * Checks the three RFC 3339 writers and rfc3339_now against tables of times and expected texts,
 * including the edges of their accepted ranges.
 */
#include "base/rfc3339_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quenzil::base {
namespace {

TEST(Rfc3339UtcText, WritesTheFewestExactFractionDigitsAndPlusZeroOffset) {
  struct Case { int64_t unix_ns; const char* text; };
  const Case cases[] = {
      {1'709'280'000'000'000'000, "2024-03-01T08:00:00+00:00"},
      {1'709'280'000'250'000'000, "2024-03-01T08:00:00.250+00:00"},
      {1'709'280'000'000'001'500, "2024-03-01T08:00:00.000001500+00:00"},
      {1'709'280'000'000'002'000, "2024-03-01T08:00:00.000002+00:00"},
      {1'709'280'000'123'456'700, "2024-03-01T08:00:00.123456700+00:00"},
      {951'825'600'000'000'000, "2000-02-29T12:00:00+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-500'000'000, "1969-12-31T23:59:59.500+00:00"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339_utc_text(c.unix_ns), c.text);
  }
}

TEST(Rfc3339UtcText, MillisecondTimesHaveThreeDigitsOrNoneWithinWritableYears) {
  struct Case { int64_t unix_ms; const char* text; };
  const Case cases[] = {
      {1'741'064'767'000, "2025-03-04T05:06:07+00:00"},
      {1'741'064'767'089, "2025-03-04T05:06:07.089+00:00"},
      {1'741'064'767'001, "2025-03-04T05:06:07.001+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999+00:00"},
      {253'402'300'800'000, ""},
      {-62'167'219'200'000, "0000-01-01T00:00:00+00:00"},
      {-62'167'219'200'001, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_ms);
    EXPECT_EQ(rfc3339_utc_ms_text(c.unix_ms), c.text);
  }
}

TEST(Rfc3339UtcText, WholeSecondTimesDropTheFractionAndRefuseBefore1970) {
  struct Case { int64_t unix_ns; const char* text; };
  const Case cases[] = {
      {1'741'064'767'999'999'999, "2025-03-04T05:06:07+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-1, ""},
      {INT64_MAX, "2262-04-11T23:47:16+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_ns);
    EXPECT_EQ(rfc3339_utc_seconds_text(c.unix_ns), c.text);
  }
}

TEST(Rfc3339UtcText, ReadsTheClock) {
  // The expected text reads this clock value as milliseconds, so the trailing 007 comes out as
  // .007.
  const ManualClock clock(1'709'280'000'007);
  EXPECT_EQ(rfc3339_now(clock), "2024-03-01T08:00:00.007+00:00");
}

}  // namespace
}  // namespace quenzil::base
