// For tests: records every log line of every level and target while it
// lives, whatever the installed filter lets through.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/level.h"

namespace quenzil::log {

struct LogLine {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line recorded so far, in the order written.
  std::vector<LogLine> lines() const;
  // The messages of the lines of `target` (exactly that target), in order.
  std::vector<std::string> messages(std::string_view target) const;
  void clear();
  // Waits (in real time, at most `bound`) until a line of `target` with
  // `message` has been recorded, wherever it stands among the others;
  // whether one has.
  bool await_message(std::string_view target, std::string_view message, std::chrono::milliseconds bound) const;

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace quenzil::log
