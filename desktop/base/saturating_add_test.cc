/*
 * Checks saturating_add on int64_t and uint64_t at ordinary sums and at both ends of each type.
 */
#include "base/saturating_add.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quenzil::base {
namespace {

TEST(SaturatingAdd, AddsOrStopsAtTheEndItRunsInto) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Signed { int64_t a, b, sum; };
  // {kMax, kMin, -1} adds opposite signs, which cannot overflow, so the plain sum comes back.
  const Signed signed_cases[] = {
      {2, 3, 5},           {-2, -3, -5},          {kMax - 1, 1, kMax}, {kMax, 1, kMax},
      {kMax, kMax, kMax},  {kMin + 1, -1, kMin},  {kMin, -1, kMin},    {kMin, kMin, kMin},
      {kMax, kMin, -1},
  };
  for (const Signed& c : signed_cases) {
    // Puts the operands into any failure message, which otherwise shows only the values compared.
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
  }
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  struct Unsigned { uint64_t a, b, sum; };
  // Unsigned sums can overflow only upward, so each overflowing case here stops at kTop.
  const Unsigned unsigned_cases[] = {
      {2, 3, 5}, {kTop - 1, 1, kTop}, {kTop, 1, kTop}, {kTop, kTop, kTop}, {0, kTop, kTop}, {0, 0, 0},
  };
  for (const Unsigned& c : unsigned_cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
  }
}

}  // namespace
}  // namespace quenzil::base
