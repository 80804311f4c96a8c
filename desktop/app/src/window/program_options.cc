/*
 * Scans the command line once from the word after the program's path, setting help and version
 * wherever they appear and taking the word after --data-dir as the folder.
 */
#include "app/src/window/program_options.h"

#include <string_view>

namespace quenzil::app {

base::Result<ProgramOptions> read_program_options(std::span<const std::string> args) {
  ProgramOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") options.help = true;
    if (args[i] == "--version") options.version = true;
    if (args[i] != "--data-dir") continue;
    if (i + 1 == args.size() || args[i + 1].empty()) return base::fail("flag --data-dir needs a value");
    if (options.data_dir) return base::fail("flag --data-dir given more than once");
    // ++i skips the value, so in "--data-dir --help" the "--help" becomes the folder and help
    // stays false.
    options.data_dir = args[++i];
  }
  return options;
}

}  // namespace quenzil::app
