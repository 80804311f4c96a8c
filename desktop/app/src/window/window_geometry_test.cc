/*
 * Table test of centred_position: each case gives a monitor and window size and the top-left
 * corner expected, traced by the window size.
 */
#include "app/src/window/window_geometry.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(CentredPosition, CentresRoundsTowardZeroAndNeverGoesNegative) {
  struct Case {
    int monitor_w, monitor_h, window_w, window_h;
    WindowPosition want;
  };
  // Halving drops the remainder: 1920 - 901 and 1080 - 61 both leave 1019, which gives 509.
  const Case cases[] = {
      {1920, 1080, 916, 639, {502, 220}},
      {1920, 1080, 901, 61, {509, 509}},  // a difference of 1019 gives 509
      {800, 600, 1000, 700, {0, 0}},      // larger than the monitor
      {800, 600, 801, 599, {0, 0}},       // -1 / 2 rounds to 0
      {800, 600, 800, 600, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window_w << "x" << c.window_h);
    EXPECT_EQ(centred_position(c.monitor_w, c.monitor_h, c.window_w, c.window_h), c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
