// The script runner of the developer tool: shell operations, one a line,
// run through a SimShell, each result and each callback, answer, progress
// report and oracle finding printed as one JSON object a line. Reviewers
// drive on-demand mode with it without writing C++.
//
//   read PATH OFFSET LENGTH     list [DIR]           write PATH TEXT...
//   mkdir DIR                   rm PATH              mv FROM TO
//   recycle PATH                free PATH            pin PATH on|off
//   hold PATH                   close PATH           cancel PATH
//   fail OPERATION PATH CODE    dump
//
// Blank lines and lines starting with "#" are skipped. A word may be given
// as a JSON string ("a b.txt"), and so may the TEXT of write.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

#include "sync-client-windows-cfapi/platform/sim_shell.h"

namespace quenzil::cfapi::platform {

struct ScriptSummary {
  std::size_t operations = 0;  // lines run
  std::size_t failed = 0;      // operations that answered an error
  std::size_t violations = 0;  // oracle findings, outstanding requests at the end included
};

// After each operation the runner waits for the simulator to settle (at
// most its answer time), prints the events that happened meanwhile, then the
// operation's result. At the end it prints {"event":"end",...}.
ScriptSummary run_shell_script(SimShell& shell, std::istream& script, std::ostream& out);

}  // namespace quenzil::cfapi::platform
