/*
 * Draws a terminal progress line: update redraws the running count only on a live stream and only
 * once the interval has passed since the last drawing, finish always writes the summary, and
 * abandon only clears. drawn_ records whether a running line is on screen, so finish and abandon
 * erase it just when something was drawn.
 */
#include "base/progress_line.h"

#include <utility>

#include <fmt/format.h>

namespace quenzil::base {
namespace {

// Carriage return, then erase to the end of the line.
constexpr const char* kRedraw = "\r\x1b[K";

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, const Clock& clock, std::string verb, std::string noun, bool live,
                           uint64_t interval_ms)
    : out_(out),
      clock_(clock),
      verb_(std::move(verb)),
      noun_(std::move(noun)),
      live_(live),
      interval_ms_(interval_ms),
      started_ms_(clock.steady_ms()),
      drawn_at_ms_(started_ms_) {}

// With 1000 counted over 500 ms: 1000 * 1000 / 500 = 2000 per second.
uint64_t ProgressLine::rate(uint64_t count) const {
  const uint64_t elapsed = clock_.steady_ms() - started_ms_;
  return elapsed == 0 ? 0 : count * 1000 / elapsed;
}

void ProgressLine::update(uint64_t count) {
  if (!live_) return;
  const uint64_t now = clock_.steady_ms();
  // drawn_at_ms_ starts at the start time, so the first drawing waits a whole interval too.
  if (now - drawn_at_ms_ < interval_ms_) return;
  drawn_at_ms_ = now;
  drawn_ = true;
  out_ << kRedraw << fmt::format("{} {} {} ({}/s)", verb_, count, noun_, rate(count)) << std::flush;
}

void ProgressLine::finish(uint64_t count) {
  const uint64_t elapsed = clock_.steady_ms() - started_ms_;
  // The summary is written on a stream that is not live as well; only a drawn line is erased
  // first.
  if (drawn_) out_ << kRedraw;
  out_ << fmt::format("{} {} {} in {:.1f} s ({}/s)\n", verb_, count, noun_, static_cast<double>(elapsed) / 1000,
                      rate(count))
       << std::flush;
}

void ProgressLine::abandon() {
  if (drawn_) out_ << kRedraw << std::flush;
  // A second abandon, or a finish after it, erases nothing.
  drawn_ = false;
}

}  // namespace quenzil::base
