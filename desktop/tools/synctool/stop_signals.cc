/*
 * Parses the --seconds flag and makes the tool's long commands wait on SIGINT and SIGTERM. The
 * constructor blocks both signals for the calling thread, and wait() then takes one synchronously,
 * with or without a time limit.
 */
#include "stop_signals.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace quenzil::tools {

std::optional<long> parse_seconds(std::string_view text) {
  // Nine digits keep the value below one billion, so it fits in a long; "120" builds 1, 12, 120.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

base::Result<std::optional<long>> seconds_flag(const Arguments& args) {
  const std::optional<std::string> text = args.value(kSecondsFlag.name);
  if (!text) return std::nullopt;
  const std::optional<long> seconds = parse_seconds(*text);
  if (!seconds) return base::fail("--seconds must be a whole number, not \"" + *text + "\"");
  return seconds;
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::wait(std::optional<long> seconds) const {
  if (seconds) {
    const timespec limit{.tv_sec = *seconds, .tv_nsec = 0};
    // Ends on a signal or on timeout; only an interruption by another signal restarts the wait.
    while (sigtimedwait(&signals_, nullptr, &limit) < 0 && errno == EINTR) {
    }
  } else {
    int signal_number = 0;
    sigwait(&signals_, &signal_number);
  }
}

}  // namespace quenzil::tools
