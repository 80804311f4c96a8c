// Runs quenzil-synctool's command lines inside the test process, for the
// tool's tests: the rules of a command (its output for each input, its usage
// errors) are checked without starting a sanitized process per case. The
// tests that check the wiring of a command (the program, its exit code, its
// log lines) still start the built tool.
#pragma once

#include <string>
#include <vector>

#include "testing/child_process.h"

namespace quenzil::tools {

// Runs `args` through the tool's dispatch with the operating system's file
// system and clock, capturing what it writes to std::cout and std::cerr.
// Only for commands that end on their own and write through the standard
// streams from the calling thread; not thread-safe (it swaps the streams'
// buffers while the command runs).
testkit::ProcessResult run_tool_in_process(const std::vector<std::string>& args);

// Runs `args` through the built program, as a user runs it: for the tests of
// a command's wiring.
testkit::ProcessResult run_built_tool(const std::vector<std::string>& args);

// The lines of a command's output, without their line ends.
std::vector<std::string> output_lines(const std::string& text);

}  // namespace quenzil::tools
