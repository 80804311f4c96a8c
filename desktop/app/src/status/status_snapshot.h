// The one sync status the client shows at a time, in the web interface
// ("sync:status_changed", get_status) and on the notification-area icon. The
// application state caches the last one published; the daemon, its
// supervisor, the status refresh and a reset of the local state publish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace quenzil::app {

enum class SyncState : uint8_t {
  kIdle = 0,
  kSyncing = 1,
  kRetrying = 2,
  kHasErrors = 3,
  kOffline = 4,
  kPaused = 5,
};

// "idle", "syncing", "retrying", "has_errors", "offline", "paused".
std::string_view sync_state_word(SyncState state);

struct StatusSnapshot {
  SyncState state = SyncState::kIdle;
  uint64_t pending_count = 0;
  uint64_t failed_count = 0;
  uint64_t conflict_count = 0;
  std::optional<std::string> last_sync_at;  // time text of the last successful pull
  std::optional<std::string> last_error;    // shown to the user
  std::string sync_root_display;
  std::string updated_at;  // time text of when the snapshot was made
  // A session has started and not reported yet: what it will find is not
  // known, so nothing may call it up to date. Not sent to the interface.
  bool awaiting_first_report = false;

  // Idle, no counts, no sync or error yet, no sync folder, made now.
  static StatusSnapshot fresh(const base::Clock& clock);
  // A session just started, before its first report: syncing with no
  // counts (the interface's "Syncing…"), showing `sync_root_display`.
  static StatusSnapshot starting(const base::Clock& clock, std::string sync_root_display);
  bool operator==(const StatusSnapshot&) const = default;
};

// The snapshot as the web interface gets it: state, pendingCount,
// failedCount, conflictCount, lastSyncAt, lastError (null when none),
// syncRootDisplay, updatedAt.
nlohmann::ordered_json status_snapshot_json(const StatusSnapshot& snapshot);

}  // namespace quenzil::app
