/*
 * Exercises ByteRanges on small hand-built sets. The tests cover merging on add (including
 * touching and empty ranges), a table of covers, intersects and gaps answers against two ranges
 * with a hole between them, repeated clips down to nothing, and widen_to_pages rounding and
 * cutting at sizes both aligned and not aligned to 4096.
 */
#include "sync-client-windows-cfapi/platform/byte_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenzil::cfapi::platform {
namespace {

using Ranges = std::vector<ByteRange>;

TEST(ByteRanges, AddMergesOverlappingAndTouchingRanges) {
  ByteRanges set;
  set.add({10, 20});
  set.add({30, 40});
  EXPECT_EQ(set.ranges(), (Ranges{{10, 20}, {30, 40}}));
  // {20,25} only touches {10,20}, and that is enough to merge.
  set.add({20, 25});
  EXPECT_EQ(set.ranges(), (Ranges{{10, 25}, {30, 40}}));
  // {5,35} overlaps both entries and bridges the gap between them into one range.
  set.add({5, 35});
  EXPECT_EQ(set.ranges(), (Ranges{{5, 40}}));
  set.add({7, 7});
  EXPECT_EQ(set.ranges(), (Ranges{{5, 40}}));
}

TEST(ByteRanges, CoversIntersectsAndGaps) {
  ByteRanges set;
  set.add({0, 100});
  set.add({200, 300});
  struct Case {
    ByteRange range;
    bool covers, intersects;
    Ranges gaps;
  };
  const Case cases[] = {
      {{0, 100}, true, true, {}},
      {{50, 60}, true, true, {}},
      {{50, 150}, false, true, {{100, 150}}},
      {{100, 200}, false, false, {{100, 200}}},
      {{90, 310}, false, true, {{100, 200}, {300, 310}}},
      {{400, 500}, false, false, {{400, 500}}},
      {{5, 5}, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range.begin << ".." << c.range.end);
    EXPECT_EQ(set.covers(c.range), c.covers);
    EXPECT_EQ(set.intersects(c.range), c.intersects);
    EXPECT_EQ(set.gaps(c.range), c.gaps);
  }
}

TEST(ByteRanges, ClipDropsEverythingPastTheEnd) {
  ByteRanges set;
  set.add({0, 100});
  set.add({200, 300});
  set.clip(250);
  EXPECT_EQ(set.ranges(), (Ranges{{0, 100}, {200, 250}}));
  // Clipping at 200 removes {200,250} outright, because that range starts at the clip point.
  set.clip(200);
  EXPECT_EQ(set.ranges(), (Ranges{{0, 100}}));
  set.clip(0);
  EXPECT_TRUE(set.empty());
}

TEST(WidenToPages, GrowsToFourKibBoundariesAndStopsAtTheEndOfTheFile) {
  struct Case {
    ByteRange range;
    uint64_t size;
    ByteRange want;
  };
  const Case cases[] = {
      {{100, 200}, 1'000'000, {0, 4096}},
      {{4096, 8192}, 1'000'000, {4096, 8192}},
      {{5000, 9000}, 1'000'000, {4096, 12288}},
      {{100, 200}, 150, {0, 150}},
      {{8000, 8100}, 9000, {4096, 8192}},
      {{8000, 8999}, 9000, {4096, 9000}},
      {{10, 10}, 100, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(widen_to_pages(c.range, c.size), c.want);
}

}  // namespace
}  // namespace quenzil::cfapi::platform
