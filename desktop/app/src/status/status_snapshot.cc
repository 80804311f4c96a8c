/*
 * Turns status snapshots into what the interface reads. sync_state_word indexes a word table in
 * enum order. The two factories build the fresh and the just-started snapshot.
 * status_snapshot_json writes the fields in a fixed key order.
 */
#include "app/src/status/status_snapshot.h"

#include <array>
#include <utility>

#include "base/json/writer.h"
#include "base/rfc3339_text.h"

namespace quenzil::app {

std::string_view sync_state_word(SyncState state) {
  static constexpr std::array<std::string_view, 6> kWords{"idle",       "syncing", "retrying",
                                                          "has_errors", "offline", "paused"};
  // The enum value indexes the table directly, so only values 0 through 5 belong here and the
  // table must follow the enum's order.
  return kWords[static_cast<size_t>(state)];
}

StatusSnapshot StatusSnapshot::fresh(const base::Clock& clock) {
  StatusSnapshot snapshot;
  snapshot.updated_at = base::rfc3339_now(clock);
  return snapshot;
}

StatusSnapshot StatusSnapshot::starting(const base::Clock& clock, std::string sync_root_display) {
  // Built from fresh, so updated_at is stamped from the clock passed in.
  StatusSnapshot snapshot = fresh(clock);
  snapshot.state = SyncState::kSyncing;
  snapshot.sync_root_display = std::move(sync_root_display);
  snapshot.awaiting_first_report = true;
  return snapshot;
}

nlohmann::ordered_json status_snapshot_json(const StatusSnapshot& snapshot) {
  // awaiting_first_report is not written. Empty optionals go out as null, as the tests expect.
  return {
      {"state", sync_state_word(snapshot.state)},
      {"pendingCount", snapshot.pending_count},
      {"failedCount", snapshot.failed_count},
      {"conflictCount", snapshot.conflict_count},
      {"lastSyncAt", base::json::optional_value(snapshot.last_sync_at)},
      {"lastError", base::json::optional_value(snapshot.last_error)},
      {"syncRootDisplay", snapshot.sync_root_display},
      {"updatedAt", snapshot.updated_at},
  };
}

}  // namespace quenzil::app
