/*
 * Keeps the hydration history log, written through the store's lock, and the status update that
 * feeds it. apply_hydration_status changes the item in memory and returns a history row only when
 * the status really changed. set_hydration_status applies the update first, then saves the whole
 * state with save_snapshot, and only after a successful save inserts the row.
 */
#include "sync-client/src/store/hydration_history.h"

#include "sync-client/src/store/snapshot_save.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kInsertHydrationHistory =
    "INSERT INTO hydration_history\n"
    "                 (item_id, at_ms, from_status, to_status, bytes, reason)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

base::Status insert_hydration_history(const SyncStore& store, const HydrationHistoryEntry& entry) {
  auto session = store.lock();
  // Prepared fresh on each call rather than taken from the connection's cache.
  QZ_TRY(Statement insert, session.db().prepare(kInsertHydrationHistory));
  QZ_TRY_VOID(insert.bind(1, entry.item_id));
  QZ_TRY_VOID(insert.bind(2, entry.at_ms));
  QZ_TRY_VOID(insert.bind(3, hydration_db_word(entry.from_status)));
  QZ_TRY_VOID(insert.bind(4, hydration_db_word(entry.to_status)));
  QZ_TRY_VOID(insert.bind(5, entry.bytes));
  QZ_TRY_VOID(insert.bind(6, entry.reason));
  return insert.run();
}

std::optional<HydrationHistoryEntry> apply_hydration_status(LocalSyncState& state,
                                                            const HydrationStatusUpdate& update,
                                                            uint64_t now_ms) {
  const auto it = state.items.find(update.item_id);
  // An unknown id changes nothing and records nothing.
  if (it == state.items.end()) return std::nullopt;
  LocalItemState& entry = it->second;
  const HydrationStatus old_status = entry.hydration_status;
  entry.hydration_status = update.status;
  // The size and access time are applied even when the status stays the same.
  if (update.local_size_bytes) entry.local_size_bytes = *update.local_size_bytes;
  if (update.last_accessed_at_ms) entry.last_accessed_at_ms = *update.last_accessed_at_ms;
  // With an unchanged status the field changes above are kept, but no row is logged.
  if (old_status == update.status) return std::nullopt;
  // bytes is the size after the update: Hydrating to Hydrated with local_size_bytes 300 logs 300,
  // and with no size given it logs the size the item already had.
  return HydrationHistoryEntry{update.item_id,
                               static_cast<int64_t>(now_ms),
                               old_status,
                               update.status,
                               static_cast<int64_t>(entry.local_size_bytes),
                               update.reason};
}

base::Status set_hydration_status(const SyncStore& store, LocalSyncState& state,
                                  const HydrationStatusUpdate& update, const base::Clock& clock) {
  const auto history = apply_hydration_status(state, update, clock.now_ms());
  // A failed save returns here, before any history is written, while the in-memory change stays in
  // place.
  QZ_TRY_VOID(save_snapshot(store, state));
  // The history is a log for diagnosis: losing a row must not fail the update.
  if (history) base::ignore_result(insert_hydration_history(store, *history));
  return {};
}

}  // namespace quenzil::store
