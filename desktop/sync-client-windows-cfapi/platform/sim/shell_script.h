// The script runner of the developer tool: shell operations, one a line,
// run through a FileManager (SimShell on the simulator, MountShell on the
// FUSE service), each result and each callback, answer, progress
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
//
// A caller adds commands of its own (the developer tool's on-demand mode
// adds those that reach the client behind the provider) by passing them to
// run_shell_script; one named like a built-in one replaces it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/file_manager.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

namespace quenzil::cfapi::platform {

struct ScriptWord {
  std::string text;
  std::size_t begin = 0;  // where it starts in the line
  bool quoted = false;
};

struct ScriptCommand {
  std::string_view name;
  std::size_t min_words;  // after the name
  std::size_t max_words;
  std::string_view usage;
  // Fills `result` (which holds "line" and "op") from the words after the
  // name: "ok", and "error" and "message" when it failed.
  std::function<void(FileManager&, const std::vector<ScriptWord>&, std::string_view line, nlohmann::ordered_json& result)>
      run;
};

struct ScriptSummary {
  std::size_t operations = 0;  // lines run
  std::size_t failed = 0;      // operations that answered an error
  std::size_t violations = 0;  // oracle findings, outstanding requests at the end included
};

// What a caller adds to each step of a run: the developer tool lets the
// provider finish the work an operation handed it and reports what the
// client refused on the way.
struct ScriptHooks {
  // After each operation has settled, before its events and result are
  // printed; may add to the result (an "ok" it sets to false counts as a
  // failed operation).
  std::function<void(nlohmann::ordered_json& result)> after_operation;
  // After the last operation, before the end is printed: lines to print as
  // events (what the caller found while it stopped); each counts as a
  // failed operation.
  std::function<std::vector<nlohmann::ordered_json>()> before_end;
};

// Runs one line through `shell` without waiting for the simulator to
// settle, filling `result` as a command does ("op", "ok", ...; "error"
// "syntax", "unknown_command" or "usage" for a line it cannot run). False,
// with `result` untouched, for a blank line or a comment. A host that takes
// single lines (the windowless application) calls it directly.
bool run_shell_line(FileManager& shell, std::string_view line, std::span<const ScriptCommand> extra,
                    nlohmann::ordered_json& result);

// After each operation the runner waits for the simulator to settle (at
// most its answer time), runs the hook, prints the events that happened
// meanwhile, then the operation's result. At the end it prints
// {"event":"end",...}.
ScriptSummary run_shell_script(FileManager& shell, std::istream& script, std::ostream& out,
                               std::span<const ScriptCommand> extra = {}, const ScriptHooks& hooks = {});

// What a command puts in its result for a failure: "ok" false, the errno
// name as "error", and "message".
void put_script_failure(nlohmann::ordered_json& result, const ShellError& error);

}  // namespace quenzil::cfapi::platform
