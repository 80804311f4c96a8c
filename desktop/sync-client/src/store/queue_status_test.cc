/*
 * Checks summarize_queue_status against a fixed "now". Each case builds a fresh state with one
 * CreateFolder record per listed next-attempt time, plus one failed record that must not be
 * counted.
 */
#include "sync-client/src/store/queue_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenzil::store {
namespace {

constexpr uint64_t kSummaryAtMs = 1'700'000'000'000;

TEST(SummarizeQueueStatus, CountsQueuedAndThoseWaitingPastNow) {
  struct Case {
    std::string name;
    std::vector<std::optional<uint64_t>> next_attempts;  // one record each
    QueueStatusSummary want;
  };
  const Case cases[] = {
      {"empty queue", {}, {0, 0}},
      {"due at once", {std::nullopt, std::nullopt}, {2, 0}},
      {"due exactly now", {kSummaryAtMs}, {1, 0}},
      {"overdue", {kSummaryAtMs - 1, 0}, {2, 0}},
      {"one ms ahead", {kSummaryAtMs + 1}, {1, 1}},
      {"mixed", {std::nullopt, kSummaryAtMs, kSummaryAtMs + 30000, kSummaryAtMs - 5, UINT64_MAX}, {5, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalSyncState state;
    for (const auto& at : c.next_attempts) {
      PendingMutationRecord r;
      // Ids taken from the queue's current size give m0, m1 and so on, one distinct id per record.
      r.mutation_id = "m" + std::to_string(state.pending_mutations.size());
      r.next_attempt_at_ms = at;
      r.mutation = CreateFolderInput{"parent", "folder"};
      state.pending_mutations.push_back(r);
    }
    // Given-up changes are not part of the queue.
    state.failed_mutations.push_back(FailedMutationRecord{});
    EXPECT_EQ(summarize_queue_status(state, kSummaryAtMs), c.want);
  }
}

}  // namespace
}  // namespace quenzil::store
