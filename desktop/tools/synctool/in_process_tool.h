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

}  // namespace quenzil::tools
