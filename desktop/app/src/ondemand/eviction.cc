/*
 * Frees local copies by deleting a file whose bytes match the last synced content and marking its
 * item a placeholder in the engine. evict_into_window does one item in order: it reads the
 * engine's record under the engine lock, refuses states and modes it may not touch, checks the
 * file and removes it only if unchanged since the check. It then marks the placeholder, releases
 * the engine, and forgets and saves the manifest entry. evict_local_copy wraps one eviction in its
 * own OwnWriteWindow. evict_to_budget lists the store's candidates and evicts each through one
 * shared window, or through the file service in on-demand mode, then reports freed and remaining
 * bytes.
 */
#include "app/src/ondemand/eviction.h"

#include <cerrno>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/state_services/session_files.h"
#include "app/src/ondemand/item_local_path.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/ondemand/service_eviction.h"
#include "app/src/ondemand/session_handles.h"
#include "base/log/log.h"
#include "sync-client/src/store/eviction.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using store::HydrationStatus;

// Deletes the file unless it changed after it was checked.
base::Status remove_checked(base::FileSystem& files, const fs::path& path, const LocalFileStat& checked) {
  // A second stat right before deleting: a file already gone counts as success, and any difference
  // from the stat the check took fails instead of deleting an edit made in between.
  QZ_TRY(const auto now, stat_local_file(files, path));
  if (!now) return {};
  if (*now != checked) return base::fail(fmt::format("{} changed while it was checked", path.string()));
  // ENOENT is ignored because the file may vanish between the stat and the remove; any other error
  // keeps only its root cause under the path.
  if (auto removed = files.remove(path); !removed && removed.error().system_code() != ENOENT) {
    return base::fail(path.string(), base::root_cause(removed.error()));
  }
  return {};
}

// evict_local_copy with the paths it removes added to `window`, which the
// caller closes: one eviction waits out its quiet period, a sweep one for
// all of its evictions.
base::Result<EvictResult> evict_into_window(const AppState& state, std::string_view item_id,
                                            OwnWriteWindow& window) {
  QZ_TRY(const fs::path root, signed_in_sync_root(state));
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  // Held in an optional so reset can release the engine lock before the manifest work below.
  std::optional<engine::SharedEngine::Guard> engine(shared.lock());

  const auto& items = (*engine)->state().items;
  const auto found = items.find(std::string(item_id));
  if (found == items.end()) return base::fail(fmt::format("unknown item {}", item_id));
  // A copy, so its fields stay usable after the engine lock is released.
  const store::LocalItemState record = found->second;
  // Only Partial and Hydrated items have bytes to free; a pinned item, for one, is left alone with
  // "not evictable in state pinned".
  if (record.hydration_status != HydrationStatus::Partial && record.hydration_status != HydrationStatus::Hydrated) {
    return EvictResult::left_alone(
        item_id, fmt::format("not evictable in state {}", store::hydration_db_word(record.hydration_status)));
  }
  // Checked after the item lookup, so an unknown item still fails with "unknown item" in on-demand
  // mode.
  if (state.sync_mode->get() == SyncMode::kOnDemand) {
    return EvictResult::left_alone(item_id, std::string(kOnDemandEvictionRefusal));
  }

  QZ_TRY(const fs::path local_path, checked_item_path(root, record.path));
  // Only bytes the client can fetch again may go: an edit the daemon has
  // not seen yet, or a folder recorded like a file, stays.
  QZ_TRY(const LocalCopyCheck check, check_local_copy(*state.fs, local_path, synced_content(state, record.path), {}));
  if (check.refusal) return EvictResult::left_alone(item_id, "local copy kept: " + *check.refusal);
  // A missing file has no stat, and then the recorded local size is what the result reports as
  // freed.
  const uint64_t size = check.stat ? check.stat->size_bytes : record.local_size_bytes;

  // Added before the delete so the removal falls inside the window.
  window.add(local_path);
  if (check.stat) {
    if (auto removed = remove_checked(*state.fs, local_path, *check.stat); !removed) {
      return std::unexpected(removed.error().wrap("remove local file"));
    }
  }
  // Marked while the engine lock is still held, from the same record the checks used.
  if (auto marked = (*engine)->mark_placeholder(record.item_id); !marked) {
    return std::unexpected(marked.error().wrap("mark_placeholder failed"));
  }
  // Releases the engine lock before the manifest lock is taken.
  engine.reset();

  // The entry is forgotten in memory even when the save below fails; a failed save is only logged,
  // and the eviction still succeeds.
  state.manifest->lock()->forget(record.path);
  {
    // A second lock for the save, since the one for the forget above was a temporary already
    // released.
    const auto manifest = state.manifest->lock();
    if (auto saved = save_manifest(state, *manifest); !saved) {
      QZ_LOG_WARN(kHydrationLogTarget, "evict: manifest save failed: {}", base::format_error_chain(saved.error()));
    }
  }
  QZ_LOG_DEBUG(kHydrationLogTarget, "evicted {} ({} bytes)", record.path, size);
  return EvictResult{.item_id = std::string(item_id), .freed_bytes = size, .skipped = std::nullopt};
}

}  // namespace

base::Result<EvictResult> evict_local_copy(const AppState& state, std::string_view item_id) {
  OwnWriteWindow window(state);
  QZ_TRY(EvictResult result, evict_into_window(state, item_id, window));
  window.close_after_quiet_period();
  return result;
}

base::Result<EvictionSweepResult> evict_to_budget(const AppState& state, uint64_t budget_bytes) {
  // Returns before looking up the engine, so a zero budget succeeds even with no engine.
  if (budget_bytes == 0) return EvictionSweepResult{};
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  std::vector<store::EvictionCandidate> candidates;
  {
    const auto engine = shared.lock();
    // With no store there are no candidates, and remaining_bytes below stays 0 too.
    if (engine->store()) {
      // The store picks the candidates; with copies of 300, 300 and 400 bytes opened in that order
      // and a budget of 600, the tests expect the first two.
      auto listed = store::lru_items_to_evict(*engine->store(), budget_bytes);
      if (!listed) return std::unexpected(listed.error().wrap("lru_items_to_evict failed"));
      candidates = std::move(*listed);
    }
  }

  EvictionSweepResult result;
  // In on-demand mode the files are the file service's placeholders: it
  // empties them. Elsewhere the files are deleted, with one quiet period
  // for the whole batch, not one per file.
  const bool on_demand = state.sync_mode->get() == SyncMode::kOnDemand;
  OwnWriteWindow window(state);
  for (const store::EvictionCandidate& candidate : candidates) {
    auto evicted = on_demand ? free_through_service(state, candidate.item_id)
                             : evict_into_window(state, candidate.item_id, window);
    // A failing item is logged and passed over, and a skipped one counts neither as evicted nor as
    // freed, so one bad item does not end the sweep.
    if (!evicted) {
      QZ_LOG_WARN(kHydrationLogTarget, "sweep: evicting {} failed: {}", candidate.path,
                  base::format_error_chain(evicted.error()));
      continue;
    }
    if (evicted->skipped) continue;
    ++result.evicted_count;
    result.freed_bytes += evicted->freed_bytes;
  }
  // Closed once after the loop, so the whole batch waits a single quiet period.
  window.close_after_quiet_period();

  // Looked up again because the earlier guard was released; if the engine is gone by now,
  // remaining_bytes stays 0 and the sweep still succeeds.
  if (auto again = main_engine(state)) {
    const auto engine = again->lock();
    if (engine->store()) result.remaining_bytes = store::total_hydrated_bytes(*engine->store());
  }
  // Nothing is logged when nothing was evicted, for example in on-demand mode or when the budget
  // already holds.
  if (result.evicted_count > 0) {
    QZ_LOG_INFO(kHydrationLogTarget, "eviction sweep freed {} bytes across {} items ({} bytes still local)",
                result.freed_bytes, result.evicted_count, result.remaining_bytes);
  }
  return result;
}

}  // namespace quenzil::app
