// `mutation-json TEXT`: reads one queued change in its JSON form and prints
// its compact text on one line.
#include <iostream>

#include "base/error.h"
#include "command_line.h"
#include "commands.h"
#include "sync-client/src/store/pending_mutation_json.h"

namespace quenzil::tools {

namespace {

int run_mutation_json(const ToolContext&, std::span<const std::string> args) {
  const auto parsed = parse_arguments({.min_words = 1, .max_words = 1}, args);
  if (!parsed) return usage_error(kMutationJsonCommand, parsed.error().message());
  const auto mutation = store::pending_mutation_from_json(parsed->words()[0]);
  if (!mutation) return report_error(mutation.error());
  std::cout << store::pending_mutation_to_json(*mutation) << "\n";
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

const Command kMutationJsonCommand{
    "mutation-json", "mutation-json TEXT      read a queued change's JSON and print its compact form",
    run_mutation_json};

}  // namespace quenzil::tools
