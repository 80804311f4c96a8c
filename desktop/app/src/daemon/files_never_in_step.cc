/*
 * Notes the keys of regular files standing where the item map has a live server file that the
 * manifest lacks. The item map is read chunk by chunk, with the manifest locked for each chunk.
 * Keys that a queued move changes are then dropped under one engine lock. Each remaining key that
 * reaches a regular file with no link on the way is logged and inserted into
 * files_left_to_the_pass.
 */
#include "app/src/daemon/files_never_in_step.h"

#include <string>
#include <vector>

#include "app/src/apply/item_chunks.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "base/log/log.h"

namespace quenzil::app {

void leave_files_never_in_step_to_the_pass(const DaemonSession& session, const engine::SharedEngine& engine) {
  const AppState& state = session.state;
  const rt::CancelToken stop = session.stop_token();
  std::vector<std::string> keys;
  ItemChunks chunks(engine, stop);
  for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
    const auto manifest = state.manifest->lock();
    for (const store::LocalItemState& item : chunk) {
      // Deleted items, items with an empty path and folders are skipped; only file paths are
      // checked against the manifest.
      if (item.deleted || item.path.empty() || is_folder_revision(item.revision_id)) continue;
      if (!manifest->entries.contains(item.path)) keys.push_back(item.path.str());
    }
  }
  if (keys.empty()) return;
  {
    // Where a queued move of the user's takes the item away, or brings
    // another onto its path, the file there is that move's to settle.
    auto held = engine.lock(stop);
    // If the engine cannot be held, nothing is noted.
    if (!held) return;
    const QueuedPaths moves(**held);
    std::erase_if(keys, [&](const std::string& key) { return moves.after(key) != key || moves.before(key) != key; });
  }
  base::FileSystem& files = *state.fs;
  for (const std::string& key : keys) {
    auto target = checked_local_path_for_key(session.auth.sync_root, key);
    // A key is skipped when no local path can be formed for it, or when a link lies along the way.
    if (!target || !refuse_links_on_the_way(files, session.auth.sync_root, *target, key)) continue;
    auto found = files.link_info(*target);
    // A failed lookup, an absent entry, or anything other than a regular file (a folder or a link)
    // is skipped.
    if (!found || !*found || (**found).type != base::FileType::kRegular) continue;
    QZ_LOG_DEBUG(kDaemonLogTarget, "{} was made here while the server's file of that name had not come down; the "
                 "folder's pass settles it", key);
    state.files_left_to_the_pass->lock()->insert(key);
  }
}

}  // namespace quenzil::app
