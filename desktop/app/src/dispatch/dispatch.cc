#include "app/src/dispatch/dispatch.h"

#include <exception>

#include "app/src/dispatch/command_args.h"
#include "app/src/dispatch/command_table.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

// Reads the arguments, runs the body and answers: the result compact, or
// the error's own message without its causes.
// A body that throws (a library below it) still answers, exactly once.
void run_call(const AppState& state, const CommandEntry& entry, CommandCall& call) {
  const CommandArgs args(entry.name, call.args);
  const CommandContext context{state, *call.host, args};
  CommandAnswer answer;
  try {
    base::Result<nlohmann::ordered_json> result = entry.run(context);
    answer = result ? CommandAnswer::success(base::json::to_compact_text(*result))
                    : CommandAnswer::failure(result.error().message());
  } catch (const std::exception& e) {
    answer = CommandAnswer::failure(std::string("command failed: ") + e.what());
  }
  call.host->deliver(std::move(answer));
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(const AppState& state, CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->name == "quit") {
    // On the spot: the shell ends the application after this answer.
    run_call(state, *entry, call);
    return true;
  }
  // The task holds its own copy of the state and the host: it may outlive
  // the window that called, whose host then drops the answer.
  state.tasks->spawn([state, entry, call = std::move(call)]() mutable { run_call(state, *entry, call); });
  return true;
}

}  // namespace quenzil::app
