// The developer tool's commands: each group of subcommands lives in its own
// file and is listed once in kCommands (main.cc).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::tools {

// What the tool hands every command at start-up: the file system all of its
// files are reached through and the clock it waits on. Both live as long as
// the process.
struct ToolContext {
  base::FileSystem& fs;
  const base::Clock& clock;
};

struct Command {
  std::string_view name;   // first word, e.g. "state-file"
  std::string_view usage;  // one or more lines for --help
  // Runs with the words after the name; returns the process exit code.
  int (*run)(const ToolContext& tool, std::span<const std::string> args);
};

// Prints "error: <text>" on stderr and returns 1; for the commands' failures.
int report_failure(std::string_view text);
// report_failure with the error's message and each of its causes.
int report_error(const base::Error& error);
// Prints the usage of `command` on stderr and returns 2; with a reason (what
// parse_arguments found wrong, say), "error: <reason>" on the line after it.
// The one form of every command's usage error.
int usage_error(const Command& command, std::string_view reason = {});

}  // namespace quenzil::tools
