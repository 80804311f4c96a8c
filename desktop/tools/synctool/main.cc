// quenzil-synctool: a thin command-line layer over the client's libraries,
// for diagnosis and for checking behaviour from outside.
#include <exception>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_system.h"
#include "command.h"
#include "tool.h"

// The libraries report through results, but the standard library and the
// gRPC and JSON libraries may still throw (an allocation that fails, say): no
// exception ends the tool without a word.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The operating system's file system and clock, chosen here once: every
    // command and library below reaches files and time through these.
    const quenzil::tools::ToolContext tool{.fs = quenzil::base::posix_file_system(),
                                           .clock = quenzil::base::system_clock()};
    return quenzil::tools::run_tool(args, tool);
  } catch (const std::exception& e) {
    return quenzil::tools::report_failure(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return quenzil::tools::report_failure("unexpected failure");
  }
}
