/*
 * Builds a map from the revision of each live file to its item id, reading the engine's item map
 * once under its lock, and looks up an item id by revision in it.
 */
#include "app/src/daemon/last_run_items.h"

#include "app/src/index/indexed_item.h"

namespace quenzil::app {

LastRunItems LastRunItems::read(const engine::SharedEngine& engine, const rt::CancelToken& stop) {
  LastRunItems out;
  auto held = engine.lock(stop);
  if (!held) return out;
  for (const auto& [id, item] : (*held)->state().items) {
    if (item.deleted || item.path.empty() || is_folder_revision(item.revision_id)) continue;
    // Emplace keeps the first item met at a revision: another item with that same revision leaves
    // the entry as it is.
    out.item_by_revision_.emplace(item.revision_id, id);
  }
  return out;
}

std::optional<std::string> LastRunItems::item_at_revision(std::string_view revision_id) const {
  const auto found = item_by_revision_.find(std::string(revision_id));
  if (found == item_by_revision_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quenzil::app
