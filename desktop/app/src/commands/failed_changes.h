// The local changes the sync gave up on, as the web interface's Errors view
// works on them: list them, put one back at the end of the queue for a
// further attempt, or drop one for good. They work on the running engine's
// state in memory and then save the whole of it; without a running engine
// there is nothing to list and nothing to change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/app_state.h"
#include "base/error.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

struct FailedMutationView {
  std::string mutation_id;
  std::string file_name;  // the name sent to the server; a delete shows its item id
  std::string error_message;  // as shown: a refusal in the server's words (shown_failure_text)
  uint32_t attempt_count = 0;
  std::string failed_at;  // time text, milliseconds; empty outside the writable years
  std::string kind;       // "upload", "create_folder", "move" or "delete"
  bool operator==(const FailedMutationView&) const = default;
};

// One view per failed record, in order.
std::vector<FailedMutationView> collect_failed_mutation_views(
    const std::vector<store::FailedMutationRecord>& failed);

// The running engine's failed changes; none without an engine.
std::vector<FailedMutationView> list_failed_mutations(const AppState& state);

// Moves the first failed change with that id (bytes compared) to the end of
// the queue, due at once, keeping its id, queue time, attempt count, last
// attempt and message (as its last error), and saves; then wakes the daemon
// once (kept if it is busy). An unknown id changes and saves nothing but
// still wakes the daemon. Errors: "sync engine not running", the save's
// message (the move stays in memory; the daemon is not woken).
base::Status retry_failed_mutation(const AppState& state, std::string_view mutation_id);

// Drops every failed change with that id and saves; an unknown id saves
// nothing. Errors: "sync engine not running", the save's message.
base::Status dismiss_failed_mutation(const AppState& state, std::string_view mutation_id);

// [{"mutationId", "fileName", "errorMessage", "attemptCount", "failedAt", "kind"}, ...]
nlohmann::ordered_json failed_mutation_views_json(const std::vector<FailedMutationView>& views);

}  // namespace quenzil::app
