// How the tool's long-running commands (ws-bridge, watch) end: after a given
// number of seconds, or at Ctrl-C or SIGTERM.
#pragma once

#include <signal.h>

#include <optional>
#include <string_view>

#include "base/error.h"
#include "command_line.h"

namespace quenzil::tools {

// A whole number of seconds (at most nine digits); none for anything else.
std::optional<long> parse_seconds(std::string_view text);

// "--seconds N", how long a long-running command runs.
inline constexpr FlagForm kSecondsFlag = optional_flag("--seconds");

// The flag's value, none when it was not given; the error "--seconds must be
// a whole number, not \"<text>\"" (a usage error) for anything else.
base::Result<std::optional<long>> seconds_flag(const Arguments& args);

// Blocks SIGINT and SIGTERM for the calling thread and every thread it
// starts later, so that only wait() sees them: make it before any thread.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns after `seconds`, or at once when none is given and a signal
  // comes; with seconds, a signal ends the wait early too.
  void wait(std::optional<long> seconds) const;

 private:
  sigset_t signals_;
};

}  // namespace quenzil::tools
