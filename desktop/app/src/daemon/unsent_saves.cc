/*
 * `send_unsent_saves` reads the engine's items a chunk at a time and collects the paths of live
 * files whose status is Dirty. It then hands all of them to the provider under one `with_provider`
 * call. `mark_unsent_saves` holds the main engine locked while it builds and saves one batch of
 * Dirty statuses for the given ids.
 */
#include "app/src/daemon/unsent_saves.h"

#include <optional>
#include <string>
#include <vector>

#include "app/src/apply/item_chunks.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/index/indexed_item.h"
#include "app/src/ondemand/main_engine.h"
#include "base/log/log.h"
#include "sync-client/src/store/hydration_status.h"

namespace quenzil::app {

size_t send_unsent_saves(const DaemonSession& session, const engine::SharedEngine& engine) {
  std::vector<std::string> paths;
  const rt::CancelToken stop = session.stop_token();
  ItemChunks chunks(engine, stop);
  for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
    for (const store::LocalItemState& file : chunk) {
      // Deleted entries, entries without a path and folder revisions are skipped, as in start-up
      // recovery.
      if (file.deleted || file.path.empty() || is_folder_revision(file.revision_id)) continue;
      if (file.hydration_status == store::HydrationStatus::Dirty) paths.push_back(file.path);
    }
  }
  // With nothing Dirty, the provider slot is not touched.
  if (paths.empty()) return 0;
  const bool handed = session.state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    for (const std::string& path : paths) provider.send_save(path);
  });
  // A false result from `with_provider` gives 0 and no log line, even though Dirty paths were
  // found.
  if (!handed) return 0;
  QZ_LOG_INFO(kDaemonLogTarget, "{} file(s) may hold a save an earlier run did not send; sending them", paths.size());
  // This counts the paths handed over, not the saves the provider goes on to send.
  return paths.size();
}

size_t mark_unsent_saves(const AppState& state, std::span<const std::string> item_ids) {
  if (item_ids.empty()) return 0;
  const auto shared = main_engine(state);
  if (!shared) return 0;
  // The lock is held through the loop and the save below, so no other writer changes these items
  // in between.
  const auto engine = shared->lock();
  std::vector<store::HydrationStatusUpdate> updates;
  for (const std::string& item_id : item_ids) {
    const auto item = engine->state().items.find(item_id);
    // Unknown ids and deleted items are skipped. An id given twice adds two updates, since both
    // checks read the state before this batch is saved.
    if (item == engine->state().items.end() || item->second.deleted) continue;
    if (item->second.hydration_status == store::HydrationStatus::Dirty) continue;
    updates.push_back(store::HydrationStatusUpdate{.item_id = item_id,
                                                   .status = store::HydrationStatus::Dirty,
                                                   .local_size_bytes = std::nullopt,
                                                   .last_accessed_at_ms = std::nullopt,
                                                   .reason = std::string("edited_while_stopped")});
  }
  if (updates.empty()) return 0;
  // All updates go in one call. On failure nothing is counted as marked and 0 is returned.
  if (auto marked = engine->set_hydration_statuses(updates); !marked) {
    QZ_LOG_WARN(kDaemonLogTarget, "could not record {} file(s) edited while the client was stopped as not sent: {}",
                updates.size(), base::format_error_chain(marked.error()));
    return 0;
  }
  return updates.size();
}

}  // namespace quenzil::app
