// Progress of a long run, for a person watching a terminal: a running line
// ("<verb> <count> <noun> (<rate>/s)") redrawn in place at most every
// interval while the count grows, then one summary line when the run ends.
// The developer tool's pull draws one on standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/clock.h"

namespace quenzil::base {

class ProgressLine {
 public:
  // `live`: draw the running line (the stream is a terminal); without it
  // only the summary is written. Times come from `clock`.
  ProgressLine(std::ostream& out, const Clock& clock, std::string verb, std::string noun, bool live,
               uint64_t interval_ms = 500);

  // The count so far; redraws the running line when the interval has passed
  // since the last drawing.
  void update(uint64_t count);
  // Clears the running line and writes "<verb> <count> <noun> in <s> s
  // (<rate>/s)" and a line feed.
  void finish(uint64_t count);
  // For a run that failed: clears the running line, writes no summary (the
  // failure is what the person should read next).
  void abandon();

 private:
  // Count per second since the start, 0 before any time has passed.
  uint64_t rate(uint64_t count) const;

  std::ostream& out_;
  const Clock& clock_;
  const std::string verb_;
  const std::string noun_;
  const bool live_;
  const uint64_t interval_ms_;
  const uint64_t started_ms_;
  uint64_t drawn_at_ms_;
  bool drawn_ = false;
};

}  // namespace quenzil::base
