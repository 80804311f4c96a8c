// The two counts of the queue of local changes a status display shows:
// `summarize_queue_status` takes the state and the current time; its caller
// holds the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::store {

struct QueueStatusSummary {
  size_t pending_count = 0;  // every queued change
  size_t waiting_count = 0;  // those whose next attempt is later than now
  bool operator==(const QueueStatusSummary&) const = default;
};

// A change whose next attempt time equals `now_ms` is due, not waiting.
QueueStatusSummary summarize_queue_status(const LocalSyncState& state, uint64_t now_ms);

}  // namespace quenzil::store
