#include "base/timestamp.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::base {
namespace {

// Expected values computed with Python's datetime arithmetic, not with this code.
TEST(ParseTimestamp, ReadsRfc3339DateTimes) {
  struct Case { std::string_view text; int64_t want; };
  const Case cases[] = {
      {"2024-03-01T08:00:00Z", 1709280000000},
      {"2024-03-01T10:00:00+02:00", 1709280000000},
      {"2024-03-01t08:00:00z", 1709280000000},
      {"2024-03-01 08:00:00Z", 1709280000000},
      {"2024-03-01T08:00:00+00:00", 1709280000000},
      {"2024-03-01T08:00:00-00:00", 1709280000000},
      {"2024-03-01T08:00:00+23:59", 1709193660000},
      {"2024-03-01T08:00:00-23:59", 1709366340000},
      // Fractions: any number of digits, below a millisecond dropped.
      {"2024-02-29T23:59:59.123456789-05:30", 1709270999123},
      {"2024-02-29T23:59:59.1239-05:30", 1709270999123},
      {"2024-03-01T08:00:00.5Z", 1709280000500},
      {"2024-03-01T08:00:00.05Z", 1709280000050},
      {"2000-02-29T12:00:00Z", 951825600000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.500Z", -500},
      {"0001-01-01T00:00:00Z", -62135596800000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      // A leap second reads as the first second of the next minute.
      {"2016-12-31T23:59:60Z", 1483228800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_timestamp_ms(c.text), c.want);
  }
}

TEST(ParseTimestamp, FallsBackToTheUtcPatternWithoutOffset) {
  struct Case { std::string_view text; int64_t want; };
  const Case cases[] = {
      {"2024-03-01 08:00:00", 1709280000000},
      {"2023-01-05 04:03:02", 1672891382000},
      {"2023-1-5 4:3:2", 1672891382000},
      {"2000-02-29 12:00:00", 951825600000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_timestamp_ms(c.text), c.want);
  }
}

TEST(ParseTimestamp, GivesZeroForAnythingElse) {
  const std::string_view texts[] = {
      "",
      "2024-03-01",
      "yesterday",
      "2024-03-01T08:00:00",         // RFC 3339 needs an offset; the pattern needs a space
      "2024-03-01T08:00:00.Z",       // a fraction needs digits
      "2024-03-01T08:00:00.123",     // fraction without offset: neither form
      "2024-03-01 08:00:00.123",     // the pattern has no fraction
      "2024-03-01T08:00:00+0200",    // numeric offsets have a colon
      "2024-03-01T08:00:00+24:00",
      "2024-03-01T08:00:00+02:60",
      "2024-03-01T08:00:00Z ",       // trailing text
      " 2024-03-01T08:00:00Z",
      "2024-03-01  08:00:00",
      "2024-03-01 08:00:00 ",
      "2023-02-29T00:00:00Z",        // not a leap year
      "1900-02-29 00:00:00",         // century, not a leap year
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:61Z",
      "2024-01-01 24:00:00",
      "24-01-01 08:00:00",           // the pattern's year has four digits
      "2024-1-1T8:0:0Z",             // RFC 3339 fields have two digits
      "2024/03/01 08:00:00",
      "+2024-03-01T08:00:00Z",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_timestamp_ms(text), 0);
  }
}

TEST(ParseRfc3339, TellsTheEpochFromAnUnreadableText) {
  EXPECT_EQ(parse_rfc3339_ms("1970-01-01T00:00:00Z"), std::optional<int64_t>(0));
  EXPECT_EQ(parse_rfc3339_ms("2024-03-01T10:00:00+02:00"), std::optional<int64_t>(1709280000000));
  EXPECT_EQ(parse_rfc3339_ms("not a time"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_ms(""), std::nullopt);
  // The UTC pattern without an offset is not RFC 3339.
  EXPECT_EQ(parse_rfc3339_ms("2024-03-01 08:00:00"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_ms("2023-02-29T00:00:00Z"), std::nullopt);
}

}  // namespace
}  // namespace quenzil::base
