/*
 * Brings the main engine's hydration statuses in line with what the on-demand file service says it
 * holds of each file. `reconcile_held_copies` locks the main engine and asks `held` while the lock
 * is taken. It matches each copy to an engine item through the item index by path, and keeps only
 * those of the same revision and size. `update_for` chooses the change for each item, and all
 * changes are saved in one `set_hydration_statuses` call. Only after that save succeeds does the
 * index's local-copy flag follow, and each change is counted as made local or made cloud.
 */
#include "app/src/ondemand/held_copies.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/src/ondemand/main_engine.h"
#include "app/src/state_services/item_index_services.h"

namespace quenzil::app {

namespace {

using store::HydrationStatus;

// The update that makes `item` say what the service holds of it; none when
// it says so already or its status is not one the service's bytes decide.
std::optional<store::HydrationStatusUpdate> update_for(const store::LocalItemState& item, const HeldCopy& held,
                                                       uint64_t since_ms, uint64_t now_ms) {
  // Only placeholder, partial and hydrated items are decided by the service's bytes; pinned,
  // hydrating, dirty and any other status return no update.
  const HydrationStatus status = item.hydration_status;
  if (status != HydrationStatus::Placeholder && status != HydrationStatus::Partial &&
      status != HydrationStatus::Hydrated) {
    return std::nullopt;
  }
  // An item accessed at `since_ms` or later keeps its status. With `since_ms` 5000, an item last
  // accessed at 5000 gets no update, one accessed at 4999 may.
  if (item.last_accessed_at_ms >= since_ms) return std::nullopt;
  // No bytes held means a placeholder with zero local bytes and no access time; an item that is a
  // placeholder already is left as it is.
  if (held.present == 0) {
    if (status == HydrationStatus::Placeholder) return std::nullopt;
    return store::HydrationStatusUpdate{.item_id = std::string(item.item_id.view()),
                                        .status = HydrationStatus::Placeholder,
                                        .local_size_bytes = 0,
                                        .last_accessed_at_ms = std::nullopt,
                                        .reason = std::string("dehydrate")};
  }
  // Whole once the held bytes reach the size. A 100-byte file with 100 present becomes hydrated
  // with 100 local bytes; with 30 present it becomes partial with 30.
  const bool whole = held.present >= held.size;
  const HydrationStatus wanted = whole ? HydrationStatus::Hydrated : HydrationStatus::Partial;
  // Both the status and the byte count must already agree to skip. A partial item going from 10 to
  // 60 bytes keeps its status but is still updated.
  if (status == wanted && item.local_size_bytes == held.present) return std::nullopt;
  // Read during the run before this one: as recent as what this run reads
  // first, unless the record knows when.
  const uint64_t accessed = item.last_accessed_at_ms != 0 ? item.last_accessed_at_ms : now_ms;
  return store::HydrationStatusUpdate{.item_id = std::string(item.item_id.view()),
                                      .status = wanted,
                                      .local_size_bytes = held.present,
                                      .last_accessed_at_ms = accessed,
                                      .reason = std::string(whole ? "hydrate_complete" : "hydrate_partial")};
}

}  // namespace

base::Result<HeldCopyCounts> reconcile_held_copies(const AppState& state,
                                                   const std::function<std::vector<HeldCopy>()>& held,
                                                   uint64_t since_ms) {
  // The counts stay zero when there is no main engine or nothing differs.
  HeldCopyCounts counts;
  const auto shared = main_engine(state);
  if (!shared) return counts;
  // The guard is held through `held()`, the lookups and the save, so no status can change in
  // between.
  const auto engine = shared->lock();
  const uint64_t now_ms = state.clock->now_ms();
  std::vector<store::HydrationStatusUpdate> updates;
  for (const HeldCopy& copy : held()) {
    // Copies of zero bytes are skipped, so empty files never change status here.
    if (copy.size == 0) continue;
    // The service's path is turned into an index key, then into the indexed record; a path the
    // index does not know yields no record.
    const std::optional<IndexedItem> record = lookup_item_by_path(state, find_item_by_key(state, copy.path));
    if (!record || record->is_folder) continue;
    const auto found = engine->state().items.find(record->item_id);
    if (found == engine->state().items.end() || found->second.deleted) continue;
    // A different revision or size means the held bytes are not those of the engine's item, so the
    // item is left alone.
    if (found->second.revision_id != copy.revision_id || found->second.size_bytes != copy.size) continue;
    if (auto update = update_for(found->second, copy, since_ms, now_ms)) updates.push_back(std::move(*update));
  }
  if (updates.empty()) return counts;
  // A failed save returns its error before the index is touched, so the index and the engine keep
  // agreeing.
  QZ_TRY_VOID(engine->set_hydration_statuses(updates));
  for (const store::HydrationStatusUpdate& update : updates) {
    // Any status but placeholder counts as a local copy, both for the index flag and for the count
    // it adds to.
    const bool local = update.status != HydrationStatus::Placeholder;
    set_local_copy(state, update.item_id, local);
    ++(local ? counts.made_local : counts.made_cloud);
  }
  return counts;
}

}  // namespace quenzil::app
