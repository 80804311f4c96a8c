#include "app/src/daemon/hand_over_retries.h"

#include <limits>
#include <variant>

#include "app/src/ondemand/placement_rules.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

bool is_lasting_hand_over_failure(const base::Error& failure) {
  if (const auto& status = failure.grpc_status()) {
    switch (status->code) {
      case 0: case 3: case 5: case 6: case 7: case 9: case 12: case 13:
        return true;
      default:
        return false;
    }
  }
  // The placement rules' refusals and refused names: the could-not-match
  // text passes, as the folder may yet come from the server.
  const std::optional<std::string> shown = placement_error_message(failure.message());
  return shown && !shown->starts_with("Quenzil could not match ");
}

bool HandOverRetries::schedule(const std::string& key, std::filesystem::path path, const base::Error& failure,
                               const store::RetryPolicy& policy, uint64_t now_ms) {
  auto [entry, fresh] = waiting_.try_emplace(key);
  entry->second.path = std::move(path);
  ++entry->second.attempts;
  // The queue's rule, each file with its own jitter, never out of attempts.
  store::RetryPolicy unlimited = policy;
  unlimited.max_attempts = std::numeric_limits<uint32_t>::max();
  store::PendingMutationRecord record;
  record.mutation_id = key;
  record.attempt_count = entry->second.attempts;
  const store::RetryDecision decision = store::next_retry_at(record, unlimited, now_ms, failure);
  const auto* at = std::get_if<store::RetryAt>(&decision);
  entry->second.due_at_ms = at != nullptr ? at->at_ms : now_ms;
  return fresh;
}

std::vector<std::pair<std::string, std::filesystem::path>> HandOverRetries::due(uint64_t now_ms) const {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& [key, waiting] : waiting_) {
    if (waiting.due_at_ms <= now_ms) out.emplace_back(key, waiting.path);
  }
  return out;
}

}  // namespace quenzil::app
