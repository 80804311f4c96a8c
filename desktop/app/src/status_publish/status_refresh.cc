#include "app/src/status_publish/status_refresh.h"

#include <algorithm>
#include <optional>

#include "base/rfc3339_text.h"

namespace quenzil::app {

void spawn_status_refresh(AppState state) {
  const std::optional<std::shared_ptr<AppHandle>> handle = state.app_handle_slot->get();
  if (!handle) return;
  // The task keeps only what it uses.
  state.tasks->spawn([handle = *handle, status = state.status, active_operations = state.active_operations,
                      saves_owed = state.cfapi_provider_slot->saves_owed(), creation_retries = state.creation_retries,
                      clock = state.clock] {
    refresh_status_task(*handle, *status, *active_operations, *saves_owed, *creation_retries, *clock);
  });
}

void refresh_status_task(AppHandle& handle, rt::Guarded<StatusSnapshot>& status,
                         const std::atomic<uint64_t>& active_operations, const std::atomic<uint64_t>& saves_owed,
                         rt::Guarded<RetrySchedule>& creation_retries, const base::Clock& clock) {
  auto snapshot = status.lock();
  const uint64_t running = active_operations.load();
  // A creation that failed is waiting before its operation ends.
  const uint64_t owed = saves_owed.load() + creation_retries.lock()->waiting().size();
  const bool idle_or_syncing = snapshot->state == SyncState::kIdle || snapshot->state == SyncState::kSyncing;
  if (idle_or_syncing && owed > 0) {
    snapshot->state = SyncState::kRetrying;
    snapshot->pending_count = std::max(snapshot->pending_count, owed);
  } else if (snapshot->state == SyncState::kIdle && running > 0) {
    snapshot->state = SyncState::kSyncing;
  } else if (snapshot->state == SyncState::kSyncing && running == 0 && snapshot->pending_count == 0 &&
             !snapshot->awaiting_first_report) {
    snapshot->state = SyncState::kIdle;
  } else {
    return;
  }
  snapshot->updated_at = base::rfc3339_now(clock);
  // Sent under the lock (sending only queues the event): two refreshes at
  // once send their changes in the order made, so the last event is the
  // status now.
  emit_json_event(handle, "sync:status_changed", status_snapshot_json(*snapshot));
}

}  // namespace quenzil::app
