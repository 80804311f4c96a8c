/*
 * Finds, or creates on the server, the chain of folders under a top-level synced folder, walking a
 * local key one name at a time. find_or_make_server_folder resolves each prefix through
 * QueuedPaths under a short engine lock. It checks the placement rules without the lock, then
 * locks again to call make_folder_in. make_folder_in creates or shares the folder and records it
 * at the local path when the server placed it elsewhere. The lock is released between steps, so
 * each lookup sees the engine's state as it is at that moment.
 */
#include "app/src/mirror_uploads/server_folders.h"

#include <fmt/format.h>

#include "app/src/mirror_uploads/mirror_uploads_log.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/refusal_records.h"
#include "base/log/log.h"
#include "sync-client/src/engine/folder_create.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {

base::Result<protocol::SyncItem> make_folder_in(engine::SyncEngine& engine, const std::string& parent_item_id,
                                                const std::string& name) {
  std::string parent_path;
  const auto& items = engine.state().items;
  // The parent's path is taken only while the parent is live. Otherwise it stays empty and the
  // result is returned as created.
  if (const auto found = items.find(parent_item_id); found != items.end() && !found->second.deleted) {
    parent_path = found->second.path.str();
  }
  QZ_TRY(protocol::SyncItem made, engine::create_or_share_folder(engine, parent_item_id, name));
  // With no known parent path, or a folder the server reports deleted, nothing more is recorded
  // here.
  if (parent_path.empty() || made.deleted) return made;
  const std::string here = fmt::format("{}/{}", parent_path, name);
  // Leading slashes are trimmed because `here` has none. Example: parent "Team/Docs", name "New"
  // gives "Team/Docs/New", which matches a server path "/Team/Docs/New".
  if (store::trim_leading_slashes(made.path) == here) return made;
  protocol::SyncItem where_made_here = made;
  where_made_here.path = here;
  engine.upsert_server_item(where_made_here);
  // Saved at once so the local placement outlives a restart before the next pull.
  QZ_TRY_VOID(engine.save_accepted_change());
  QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "'{}' is made at '{}' on the server, where its folder went; kept at '{}' here",
               name, made.path, here);
  return made;
}

base::Result<std::optional<std::string>> find_or_make_server_folder(const AppState& state,
                                                                    const engine::SharedEngine& engine,
                                                                    std::string_view folder,
                                                                    const rt::CancelToken& stop) {
  // Example: "Team/a/b" gives end 4 and reached "Team", the top-level folder.
  size_t end = folder.find('/');
  std::string reached(folder.substr(0, end));
  std::optional<std::string> current;
  {
    QZ_TRY(auto held, engine.lock(stop));
    const QueuedPaths queued(*held);
    // When the whole key is already known, no walking and no lock beyond this one is needed.
    if (auto known = queued.live_item_at(folder)) return known;
    current = queued.live_item_at(reached);
  }
  // An unknown top-level folder yields none, and nothing is made.
  if (!current) return std::optional<std::string>();
  while (end != std::string_view::npos) {
    const size_t start = end + 1;
    end = folder.find('/', start);
    // With no further '/', the last name runs to the end of the key.
    const std::string name(folder.substr(start, end == std::string_view::npos ? end : end - start));
    reached = fmt::format("{}/{}", reached, name);
    {
      QZ_TRY(auto held, engine.lock(stop));
      if (auto found = QueuedPaths(*held).live_item_at(reached)) {
        current = std::move(found);
        continue;
      }
    }
    // Looked at without the engine's lock: the item index has a lock of its own.
    if (auto refused = check_placement(state, *current, /*is_folder=*/true)) return base::fail(std::string(*refused));
    QZ_TRY(auto held, engine.lock(stop));
    QZ_LOG_INFO(kMirrorUploadsLogTarget, "auto-creating server folder '{}' (local-only folder synced up)", reached);
    QZ_TRY(protocol::SyncItem created, make_folder_in(*held, *current, name));
    current = std::move(created.item_id);
    // An earlier refusal of the folder (its own creation tried while the
    // folder above was gone on the server, say) is past.
    if (drop_refusals_at(*held, reached)) base::ignore_result(held->persist_state());
  }
  return current;
}

}  // namespace quenzil::app
