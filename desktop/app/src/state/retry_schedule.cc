/*
 * Keeps each waiting item by key with its path, failed-try count and due time, and works out due
 * times with the change queue's retry rule. A held item gets the largest possible time, so due()
 * and next_due_ms() pass it over until a new schedule or due_at replaces that time.
 */
#include "app/src/state/retry_schedule.h"

#include <limits>
#include <variant>

#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {
namespace {

// The due time of an item whose try runs now.
constexpr uint64_t kHeld = std::numeric_limits<uint64_t>::max();

}  // namespace

bool RetrySchedule::schedule(const std::string& key, std::filesystem::path path, const base::Error& failure,
                             const store::RetryPolicy& policy, uint64_t now_ms) {
  // An existing entry keeps its count, so a first failure asks the rule with attempt_count 1 and a
  // third with 3; fresh is true only on insertion.
  auto [entry, fresh] = waiting_.try_emplace(key);
  entry->second.path = std::move(path);
  ++entry->second.attempts;
  // The queue's rule, each item with its own jitter, never out of attempts.
  store::RetryPolicy unlimited = policy;
  unlimited.max_attempts = std::numeric_limits<uint32_t>::max();
  store::PendingMutationRecord record;
  record.mutation_id = key;
  record.attempt_count = entry->second.attempts;
  const store::RetryDecision decision = store::next_retry_at(record, unlimited, now_ms, failure);
  const auto* at = std::get_if<store::RetryAt>(&decision);
  // A decision other than RetryAt makes the item due at once instead of dropping it.
  entry->second.due_at_ms = at != nullptr ? at->at_ms : now_ms;
  return fresh;
}

void RetrySchedule::due_at(const std::string& key, std::filesystem::path path, uint64_t at_ms) {
  // A new entry starts at zero attempts; an existing one keeps its count, and only its path and
  // time change.
  Waiting& entry = waiting_[key];
  entry.path = std::move(path);
  entry.due_at_ms = at_ms;
}

void RetrySchedule::hold(const std::string& key) {
  // A key that is not waiting is left absent, so held() stays false for it.
  if (auto found = waiting_.find(key); found != waiting_.end()) found->second.due_at_ms = kHeld;
}

bool RetrySchedule::held(const std::string& key) const {
  const auto found = waiting_.find(key);
  return found != waiting_.end() && found->second.due_at_ms == kHeld;
}

std::vector<std::pair<std::string, std::filesystem::path>> RetrySchedule::due(uint64_t now_ms) const {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& [key, waiting] : waiting_) {
    if (waiting.due_at_ms <= now_ms) out.emplace_back(key, waiting.path);
  }
  return out;
}

std::optional<uint64_t> RetrySchedule::next_due_ms() const {
  std::optional<uint64_t> next;
  for (const auto& [key, waiting] : waiting_) {
    if (waiting.due_at_ms != kHeld && (!next || waiting.due_at_ms < *next)) next = waiting.due_at_ms;
  }
  return next;
}

}  // namespace quenzil::app
