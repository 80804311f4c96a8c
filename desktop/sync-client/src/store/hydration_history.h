// The append-only log of item hydration status changes, and the status
// update that feeds it. The engine's set_hydration_status, and the marks of
// hydrated, evicted and pinned items built on it, use these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

struct HydrationHistoryEntry {
  std::string item_id;
  int64_t at_ms = 0;
  HydrationStatus from_status = HydrationStatus::Hydrated;
  HydrationStatus to_status = HydrationStatus::Hydrated;
  int64_t bytes = 0;
  std::optional<std::string> reason;
  bool operator==(const HydrationHistoryEntry&) const = default;
};

// Adds one row under the store's lock; the error is SQLite's.
base::Status insert_hydration_history(const SyncStore& store, const HydrationHistoryEntry& entry);

// One call of set_hydration_status: the new status and, when given, the
// local size and the last access time. `reason` is one of the callers'
// words ("hydrate_start", "hydrate_complete", "hydrate_failed", "evict",
// "pin", "unpin").
struct HydrationStatusUpdate {
  std::string item_id;
  HydrationStatus status = HydrationStatus::Hydrated;
  std::optional<uint64_t> local_size_bytes;
  std::optional<uint64_t> last_accessed_at_ms;
  std::optional<std::string> reason;
};

// Applies `update` to the item in `state` (nothing when the id is unknown).
// Returns the history row to record when the item's status changed, stamped
// `now_ms`, with the item's local size after the update.
std::optional<HydrationHistoryEntry> apply_hydration_status(LocalSyncState& state,
                                                            const HydrationStatusUpdate& update,
                                                            uint64_t now_ms);

// The whole operation with a store attached: applies the update, saves the
// state (always, even for an unknown item) and, when the status changed and
// the save succeeded, records the change. A failed history write is not an
// error of the update; a failed save is, and the in-memory change stays.
base::Status set_hydration_status(const SyncStore& store, LocalSyncState& state,
                                  const HydrationStatusUpdate& update, const base::Clock& clock);

}  // namespace quenzil::store
