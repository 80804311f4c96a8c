#include "app/src/daemon/cycle_status.h"

#include <algorithm>

#include "app/src/status_publish/emit_status.h"
#include "sync-client/src/store/queue_status.h"

namespace quenzil::app {

namespace {

bool names_unauthenticated(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("unauthenticated") != std::string::npos;
}

// gRPC's UNAVAILABLE and DEADLINE_EXCEEDED.
constexpr int kUnavailable = 14;
constexpr int kDeadlineExceeded = 4;

}  // namespace

bool is_unreachable(const base::Error& failure) {
  for (const base::Error* at = &failure; at != nullptr; at = at->cause()) {
    if (const auto& status = at->grpc_status()) return status->code == kUnavailable || status->code == kDeadlineExceeded;
  }
  return false;
}

SyncState cycle_state(const CycleCounts& counts, const std::optional<std::string>& error, bool unreachable) {
  if (unreachable) return SyncState::kOffline;
  if (error) return names_unauthenticated(*error) ? SyncState::kOffline : SyncState::kHasErrors;
  if (counts.conflicts > 0 || counts.failed > 0) return SyncState::kHasErrors;
  if (counts.waiting > 0) return SyncState::kRetrying;
  if (counts.pending > 0 || counts.active_operations > 0 || counts.local_changes > 0 || counts.more_to_come) {
    return SyncState::kSyncing;
  }
  return SyncState::kIdle;
}

void publish_cycle_status(const DaemonSession& session, const engine::SharedEngine& engine,
                          const std::optional<std::string>& last_sync_at, const std::optional<std::string>& error,
                          const std::string& sync_root_display, uint64_t files_waiting, bool unreachable,
                          WorkLeft left) {
  const AppState& state = session.state;
  CycleCounts counts;
  {
    auto held = engine.lock();
    const store::QueueStatusSummary queue = store::summarize_queue_status(held->state(), state.clock->now_ms());
    counts.pending = queue.pending_count + files_waiting;
    counts.waiting = queue.waiting_count + files_waiting;
    counts.failed = held->state().failed_mutations.size();
  }
  {
    auto conflicts = state.conflicts->lock();
    counts.conflicts = static_cast<uint64_t>(
        std::count_if(conflicts->begin(), conflicts->end(), [](const ConflictRecord& c) { return c.status == "pending"; }));
  }
  counts.local_changes = left.local_changes;
  counts.more_to_come = left.more_to_come;

  StatusSnapshot snapshot = StatusSnapshot::fresh(*state.clock);
  snapshot.failed_count = counts.failed;
  snapshot.conflict_count = counts.conflicts;
  snapshot.last_sync_at = last_sync_at;
  snapshot.last_error = unreachable ? std::optional<std::string>(kUnreachableText) : error;
  snapshot.sync_root_display = sync_root_display;
  // What the on-demand provider does is read last, under the status lock:
  // what changes after the read asks for a status refresh, which waits for
  // the lock and so comes after this status. The running operations before
  // the saves owed and the creations waiting: a save or a creation whose
  // send fails is owed before its operation ends, so one in flight shows in
  // one count or the other.
  emit_status_made(
      [&] {
        counts.active_operations = state.active_operations->load();
        const uint64_t owed =
            state.cfapi_provider_slot->saves_waiting() + state.creation_retries->lock()->waiting().size();
        counts.pending += owed;
        counts.waiting += owed;
        snapshot.state = cycle_state(counts, error, unreachable);
        snapshot.pending_count = counts.pending + counts.local_changes;
        return snapshot;
      },
      *session.app, state);
}

void publish_paused_status(const DaemonSession& session, const std::string& sync_root_display) {
  StatusSnapshot snapshot = StatusSnapshot::fresh(*session.state.clock);
  snapshot.state = SyncState::kPaused;
  snapshot.sync_root_display = sync_root_display;
  emit_status(snapshot, *session.app, session.state);
}

}  // namespace quenzil::app
