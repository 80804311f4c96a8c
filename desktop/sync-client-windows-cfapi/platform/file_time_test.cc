#include "sync-client-windows-cfapi/platform/file_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace quenzil::cfapi::platform {
namespace {

TEST(FileTime, CountsHundredNanosecondsSince1601AndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t ms;
    int64_t want;
  };
  const Case cases[] = {
      {0, 116'444'736'000'000'000},
      {1, 116'444'736'000'010'000},
      {1'700'000'000'000, 116'444'736'000'000'000 + 17'000'000'000'000'000},
      {-11'644'473'600'000, 0},
      // The product overflows: the largest value of its sign.
      {kMax / 10'000 + 1, kMax},
      // The sum overflows: the largest value.
      {kMax / 10'000, kMax},
      // A very negative product saturates before the addition.
      {kMin / 10'000 - 1, kMin + 116'444'736'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(file_time_from_unix_ms(c.ms), c.want);
  }
}

}  // namespace
}  // namespace quenzil::cfapi::platform
