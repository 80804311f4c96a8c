// quenzil-synctool: a thin command-line layer over the client's libraries,
// for diagnosis and for checking behaviour from outside.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "connection_options.h"

namespace quenzil::tools {

namespace {

const Command* const kCommands[] = {
    &kVersionCommand,
    &kPathsCommand,
    &kStateFileCommand,
    &kMutationJsonCommand,
    &kDbCommand,
    &kPullCommand,
    &kSelectSpacesCommand,
    &kSpacesCommand,
    &kTreeCommand,
    &kGetItemCommand,
    &kReadCommand,
    &kEnqueueUploadCommand,
    &kEnqueueFolderCommand,
    &kEnqueueMoveCommand,
    &kEnqueueDeleteCommand,
    &kSyncCommand,
    &kRetryAtCommand,
    &kAuthCommand,
    &kOwnerMarkerCommand,
    &kLoginCommand,
    &kBrowserLoginCommand,
    &kServerEventCommand,
    &kWsBridgeCommand,
    &kIndexCommand,
    &kHelperCommand,
    &kNamesCommand,
    &kOnDemandCommand,
    &kAppCommand,
    &kWatchCommand,
    &kScanCommand,
    &kTrayIconCommand,
    &kSingleInstanceCommand,
    &kNetworkWatchCommand,
};

void print_help(std::ostream& out) {
  out << "usage: quenzil-synctool COMMAND [ARGS...]\n\ncommands:\n";
  for (const Command* command : kCommands) out << "  " << command->usage << "\n";
  out << "\nCONNECTION: " << kConnectionUsage << "\n";
}

}  // namespace

int report_failure(std::string_view text) {
  std::cerr << "error: " << text << "\n";
  return 1;
}

int report_error(const base::Error& error) {
  return report_failure(base::format_error_chain(error));
}

int usage_error(const Command& command, std::string_view reason) {
  std::cerr << "usage: quenzil-synctool " << command.usage << "\n";
  if (!reason.empty()) std::cerr << "error: " << reason << "\n";
  return 2;
}

}  // namespace quenzil::tools

namespace {

int run(int argc, char** argv) {
  using namespace quenzil::tools;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_help(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  // The operating system's file system and clock, chosen here once: every
  // command and library below reaches files and time through these.
  const ToolContext tool{.fs = quenzil::base::posix_file_system(), .clock = quenzil::base::system_clock()};
  for (const Command* command : kCommands) {
    if (command->name == args[0]) {
      return command->run(tool, std::span<const std::string>(args).subspan(1));
    }
  }
  std::cerr << "unknown command: " << args[0] << "\n";
  print_help(std::cerr);
  return 2;
}

}  // namespace

// The libraries report through results, but the standard library and the
// gRPC and JSON libraries may still throw (an allocation that fails, say): no
// exception ends the tool without a word.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return quenzil::tools::report_failure(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return quenzil::tools::report_failure("unexpected failure");
  }
}
