// `state-file read FILE`: reads a local state file as the engine's loader
// does and prints it as the writer writes it, byte for byte (no final
// newline), so the two can be compared from outside.
#include <iostream>

#include "base/error.h"
#include "base/files.h"
#include "command_line.h"
#include "commands.h"
#include "sync-client/src/store/local_sync_state_json.h"

namespace quenzil::tools {

namespace {

int run_state_file(const ToolContext& tool, std::span<const std::string> args) {
  const auto parsed = parse_arguments({.min_words = 2, .max_words = 2}, args);
  if (!parsed) return usage_error(kStateFileCommand, parsed.error().message());
  const std::span<const std::string> words = parsed->words();
  if (words[0] != "read") return usage_error(kStateFileCommand, "unknown operation " + words[0]);
  const auto bytes = base::read_whole_file(tool.fs, words[1]);
  if (!bytes) return report_error(bytes.error());
  const auto state = store::local_sync_state_from_json(*bytes);
  if (!state) return report_error(state.error());
  std::cout << store::local_sync_state_to_json(*state);
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

const Command kStateFileCommand{
    "state-file", "state-file read FILE    read a sync_state.json and print it as written", run_state_file};

}  // namespace quenzil::tools
