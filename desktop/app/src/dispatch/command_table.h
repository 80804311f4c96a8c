// The command table: the 42 commands the web interface may call, each with
// the adapter that reads its arguments, runs its body and writes its result.
// dispatch_command looks names up here; the developer tool lists them.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/dispatch/command_args.h"
#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"
#include "base/error.h"

namespace quenzil::app {

// What a command's body sees of its call.
struct CommandContext {
  const AppState& state;
  CommandHost& host;
  const CommandArgs& args;
};

struct CommandEntry {
  std::string_view name;
  // The result as JSON (null for commands without one), or the error whose
  // message is the answer. Blocking: runs on a pool worker.
  base::Result<nlohmann::ordered_json> (*run)(const CommandContext& call);
};

// Every command, in the order the interface's contract lists them.
std::span<const CommandEntry> command_table();

// The entry named exactly `name`, or none. Names are 4 to 24 bytes long, so
// the length alone turns most other texts away.
const CommandEntry* find_command(std::string_view name);

}  // namespace quenzil::app
