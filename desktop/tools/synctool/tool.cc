// The command table of quenzil-synctool and the dispatch of a command line
// to it (tool.h).
#include "tool.h"

#include <iostream>
#include <string>
#include <string_view>

#include "commands.h"
#include "connection_options.h"

namespace quenzil::tools {

namespace {

// The order of this table is the order of the command lines in the help. run_tool takes the first
// entry whose name equals the first word, so a later entry with the same name would never run.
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
    &kReadableEventsCommand,
    &kWatchCommand,
    &kScanCommand,
    &kTrayIconCommand,
    &kSingleInstanceCommand,
    &kNetworkWatchCommand,
};

// Each usage is printed after two spaces. The help test takes command names only from lines with
// exactly two leading spaces, so continuation lines of a usage, which start with more spaces, are
// skipped.
void print_help(std::ostream& out) {
  out << "usage: quenzil-synctool COMMAND [ARGS...]\n\ncommands:\n";
  for (const Command* command : kCommands) out << "  " << command->usage << "\n";
  out << "\nCONNECTION: " << kConnectionUsage << "\n";
}

}  // namespace

// Returns 1, the exit code of a command that was understood but failed, so a command can end with
// `return report_failure(...)`.
int report_failure(std::string_view text) {
  std::cerr << "error: " << text << "\n";
  return 1;
}

int report_error(const base::Error& error) {
  return report_failure(base::format_error_chain(error));
}

// Returns exit code 2, which marks a command line the tool does not take. With an empty reason,
// only the usage line is printed.
int usage_error(const Command& command, std::string_view reason) {
  std::cerr << "usage: quenzil-synctool " << command.usage << "\n";
  if (!reason.empty()) std::cerr << "error: " << reason << "\n";
  return 2;
}

int run_tool(std::span<const std::string> args, const ToolContext& tool) {
  // A bare invocation gets the help on stderr and exit code 2, since no command was given. An
  // explicit --help, -h or help gets it on stdout with exit code 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_help(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  for (const Command* command : kCommands) {
    if (command->name != args[0]) continue;
    // Every command answers --help (or -h) as its first word with its usage.
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
      std::cout << "usage: quenzil-synctool " << command->usage << "\n";
      return 0;
    }
    // The command receives only the words after its name. For example, {"pull", "--url", "u"}
    // reaches pull's run as {"--url", "u"}.
    return command->run(tool, args.subspan(1));
  }
  // Reached only when no entry of the table matched the first word.
  std::cerr << "unknown command: " << args[0] << "\n";
  print_help(std::cerr);
  return 2;
}

}  // namespace quenzil::tools
