// The web interface's one way into the process: a command call by name, with
// a JSON object of arguments, answered once through the calling window's
// command host. The window program, the windowless application and the
// browser test host hand every call to dispatch_command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"

namespace quenzil::app {

struct CommandCall {
  std::string name;
  // The argument object as the page sent it; none when it sent none.
  std::optional<nlohmann::ordered_json> args;
  // The calling window's side; answered exactly once.
  std::shared_ptr<CommandHost> host;
};

// Whether `call.name` is one of the 42 commands (exact bytes, no trimming,
// no other spelling). If it is, "quit" asks the host to end the application
// and answers null here; every other command moves into a task of its own
// on the state's pool and this returns at once: the task reads the
// arguments (a refusal is the answer, the body does not run), runs the body
// and answers its result as compact JSON or its error's message. Calls are
// independent: answers may come back in any order. If it is not, nothing is
// answered: the host rejects the call with unknown_command_text.
bool dispatch_command(const AppState& state, CommandCall call);

// "Command <name> not found".
std::string unknown_command_text(std::string_view name);

}  // namespace quenzil::app
