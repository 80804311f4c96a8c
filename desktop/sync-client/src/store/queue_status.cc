/*
 * Counts the queue for a status display: all pending records, and of them those with a next
 * attempt time set and strictly later than now; the failed list is never read.
 */
#include "sync-client/src/store/queue_status.h"

#include <algorithm>

namespace quenzil::store {

QueueStatusSummary summarize_queue_status(const LocalSyncState& state, uint64_t now_ms) {
  QueueStatusSummary summary;
  summary.pending_count = state.pending_mutations.size();
  summary.waiting_count = static_cast<size_t>(
      std::count_if(state.pending_mutations.begin(), state.pending_mutations.end(),
                    [&](const PendingMutationRecord& r) {
                      return r.next_attempt_at_ms && *r.next_attempt_at_ms > now_ms;
                    }));
  return summary;
}

}  // namespace quenzil::store
