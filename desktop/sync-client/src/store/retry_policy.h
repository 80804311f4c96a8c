// The retry rule for queued local changes: after a failed push attempt, when
// may the change be tried again, or is it given up. The sync pass calls
// `next_retry_at` for every failure that is not final, under the policy its
// caller passes (the built-in one unless a test needs another).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "base/error.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

// Default-constructed, a policy holds the built-in values.
struct RetryPolicy {
  std::chrono::nanoseconds base_delay = std::chrono::seconds(1);  // used as at least 100 ms
  std::chrono::nanoseconds max_delay = std::chrono::seconds(30);  // used as at least the base
  uint64_t jitter_ms = 250;  // largest extra delay
  uint32_t max_attempts = 5;
  // Multipliers by gRPC status of the failure; 0 counts as 1.
  uint32_t unavailable_factor = 2;          // Unavailable (14)
  uint32_t resource_exhausted_factor = 3;   // ResourceExhausted (8)
  uint32_t deadline_exceeded_factor = 2;    // DeadlineExceeded (4)
  uint32_t data_loss_factor = 2;            // DataLoss (15)
  bool operator==(const RetryPolicy&) const = default;
};

// The built-in policy for every sync pass: 1 s, 30 s, 250 ms, 5 attempts,
// factors 2, 3, 2, 2.
inline RetryPolicy default_retry_policy() { return RetryPolicy{}; }

// Try again at this time (Unix milliseconds).
struct RetryAt {
  uint64_t at_ms = 0;
  bool operator==(const RetryAt&) const = default;
};

// The change has used up its attempts; `message` says so and why.
struct GiveUp {
  std::string message;
  bool operator==(const GiveUp&) const = default;
};

using RetryDecision = std::variant<RetryAt, GiveUp>;

// `record.attempt_count` already counts the attempt that failed with `error`
// and started at `now_ms`. The delay doubles per attempt from the base,
// is multiplied by the factor of the error's gRPC status code, gets a
// per-record jitter that is stable for its `mutation_id`, and never exceeds
// the cap. All arithmetic saturates, so no policy or time can wrap around.
RetryDecision next_retry_at(const PendingMutationRecord& record, const RetryPolicy& policy,
                            uint64_t now_ms, const base::Error& error);

}  // namespace quenzil::store
