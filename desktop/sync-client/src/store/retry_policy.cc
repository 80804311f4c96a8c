#include "sync-client/src/store/retry_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/siphash.h"

namespace quenzil::store {
namespace {

// Delays are computed in unsigned nanoseconds; the largest value stands for
// "longer than anything", which the cap then replaces.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNanosPerMilli = 1'000'000;
constexpr uint64_t kMinBaseNanos = 100 * kNanosPerMilli;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMaxU64 : sum;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMaxU64 : product;
}

uint64_t to_unsigned_nanos(std::chrono::nanoseconds d) {
  return d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
}

uint32_t status_factor(const RetryPolicy& policy, const base::Error& error) {
  if (!error.grpc_status()) return 1;
  uint32_t factor = 1;
  switch (error.grpc_status()->code) {
    case 4: factor = policy.deadline_exceeded_factor; break;
    case 8: factor = policy.resource_exhausted_factor; break;
    case 14: factor = policy.unavailable_factor; break;
    case 15: factor = policy.data_loss_factor; break;
    default: break;
  }
  return factor == 0 ? 1 : factor;
}

// Stable per change, so queued changes spread their retries while each keeps
// the same offset from one attempt to the next.
uint64_t jitter_millis(const RetryPolicy& policy, const std::string& mutation_id) {
  if (policy.jitter_ms == 0) return 0;
  const uint64_t hash = base::siphash13_zero_key(mutation_id);
  // jitter_ms + 1 would wrap to 0 at the largest value; modulo 2^64 is the hash itself.
  return policy.jitter_ms == kMaxU64 ? hash : hash % (policy.jitter_ms + 1);
}

}  // namespace

RetryDecision next_retry_at(const PendingMutationRecord& record, const RetryPolicy& policy,
                            uint64_t now_ms, const base::Error& error) {
  if (record.attempt_count >= policy.max_attempts) {
    return GiveUp{fmt::format("retry limit exhausted after {} attempts: {}", record.attempt_count,
                              error.message())};
  }

  const uint64_t base = std::max(to_unsigned_nanos(policy.base_delay), kMinBaseNanos);
  const uint64_t cap = std::max(to_unsigned_nanos(policy.max_delay), base);

  uint64_t delay = base;
  for (uint32_t i = 1; i < record.attempt_count && delay < cap; ++i) {
    delay = std::min(saturating_mul(delay, 2), cap);
  }
  delay = std::min(saturating_mul(delay, status_factor(policy, error)), cap);

  const uint64_t jitter = saturating_mul(jitter_millis(policy, record.mutation_id), kNanosPerMilli);
  delay = std::min(saturating_add(delay, jitter), cap);

  return RetryAt{saturating_add(now_ms, delay / kNanosPerMilli)};
}

}  // namespace quenzil::store
