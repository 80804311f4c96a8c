// `version`: prints the client version the tool sends to the server.
#include <iostream>

#include "command_line.h"
#include "commands.h"

namespace quenzil::tools {

namespace {

int run_version(const ToolContext&, std::span<const std::string> args) {
  if (const auto parsed = parse_arguments({}, args); !parsed) {
    return usage_error(kVersionCommand, parsed.error().message());
  }
  std::cout << "quenzil-synctool 0.1.0\n";
  return 0;
}

}  // namespace

const Command kVersionCommand{"version", "version                 print the client version", run_version};

}  // namespace quenzil::tools
