/*
 * Tests ProgressLine on a string stream with a ManualClock, so every drawing and rate can be
 * traced from the advances: the default 500 ms interval decides which updates draw, and the rates
 * are the count per elapsed second.
 */
#include "base/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quenzil::base {
namespace {

TEST(ProgressLine, OnATerminalRedrawsAtMostEveryIntervalThenSumsUp) {
  ManualClock clock(10'000);
  std::ostringstream out;
  ProgressLine line(out, clock, "pulled", "changes", /*live=*/true);
  line.update(100);  // nothing has passed yet
  clock.advance(500);
  // 500 ms passed: drawn, 1000 * 1000 / 500 = 2000/s.
  line.update(1'000);
  clock.advance(200);
  // Only 200 ms since the last drawing.
  line.update(1'500);  // within the interval: not drawn
  clock.advance(300);
  // 500 ms since the last drawing and 1000 in all: 2000/s.
  line.update(2'000);
  clock.advance(1'000);
  // 2000 ms in all: 5000 * 1000 / 2000 = 2500/s, shown as 2.0 s.
  line.finish(5'000);
  EXPECT_EQ(out.str(),
            "\r\x1b[Kpulled 1000 changes (2000/s)"
            "\r\x1b[Kpulled 2000 changes (2000/s)"
            "\r\x1b[Kpulled 5000 changes in 2.0 s (2500/s)\n");
}

TEST(ProgressLine, ElsewhereOnlyTheSummaryIsWritten) {
  ManualClock clock;
  std::ostringstream out;
  ProgressLine line(out, clock, "pulled", "changes", /*live=*/false);
  clock.advance(700);
  line.update(10);
  line.finish(10);
  // 10 * 1000 / 700 = 14 after integer division.
  EXPECT_EQ(out.str(), "pulled 10 changes in 0.7 s (14/s)\n");
}

TEST(ProgressLine, AnAbandonedRunClearsItsLineAndWritesNoSummary) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live);
    ManualClock clock;
    std::ostringstream out;
    ProgressLine line(out, clock, "pulled", "changes", live);
    clock.advance(600);
    line.update(3);
    line.abandon();
    // Live: one drawing at 600 ms, 3 * 1000 / 600 = 5/s, then an erase; not live: nothing at all.
    EXPECT_EQ(out.str(), live ? "\r\x1b[Kpulled 3 changes (5/s)\r\x1b[K" : "");
  }
}

}  // namespace
}  // namespace quenzil::base
