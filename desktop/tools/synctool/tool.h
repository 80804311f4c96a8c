// The tool's one entry below main(): picks the command named by the first
// word and runs it with the rest. main() calls it with the operating
// system's file system and clock; the tool's tests call it in process with
// their own, so the rules of a command are checked without starting a
// process per case.
#pragma once

#include <span>
#include <string>

#include "command.h"

namespace quenzil::tools {

// Runs the command line `args` (the words after the program's name) and
// returns the exit code: the command's own, 0 for help, 2 for a missing or
// unknown command (with the usage on stderr).
int run_tool(std::span<const std::string> args, const ToolContext& tool);

}  // namespace quenzil::tools
