/*
 * Records as in-step folders the folders here that the user's deletes or moves left empty.
 * record_folder_left_empty climbs from the removed key to the nearest folder still on disk, then
 * checks the manifest and the folder's contents before recording it.
 * record_folders_left_empty_by_deletes runs that for each deleted key under one manifest lock and
 * saves only when something was recorded.
 */
#include "app/src/daemon/folders_left_empty.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {

bool record_folder_left_empty(base::FileSystem& files, const std::filesystem::path& root, SyncManifest& manifest,
                              const std::string& from, const std::vector<std::string>& deleted) {
  // The folder it was in may have gone with it (the user deleted the
  // folder, and the record of a file in it comes on its own): the nearest
  // one still here is the one left empty.
  std::string folder = from;
  std::optional<std::filesystem::path> path;
  for (;;) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash);
    // A key with no slash left is a space's own folder, which is never recorded: from "s/a/f" this
    // tries "s/a", then stops at "s".
    if (folder.find('/') == std::string::npos) return false;
    auto checked = checked_local_path_for_key(root, folder);
    if (!checked) return false;
    auto found = files.link_info(*checked);
    if (!found) return false;
    // Nothing stands here, so the folder went too: look one level higher.
    if (!*found) continue;
    if ((**found).type != base::FileType::kFolder) return false;
    path = std::move(*checked);
    break;
  }
  if (manifest.entries.contains(folder)) return false;
  bool recorded_inside = false;
  manifest.entries.for_each([&](std::string_view key, std::string_view, const ManifestHash&,
                                const std::optional<LocalStamp>&) {
    // Entries at or below any deleted key do not count, as the pass forgets them later.
    recorded_inside = key_at_or_below(key, folder) && std::ranges::none_of(deleted, [&](const std::string& gone) {
                        return key_at_or_below(key, gone);
                      });
    return !recorded_inside;
  });
  if (recorded_inside) return false;
  auto inside = files.list_entries(*path, base::Links::kRefuse);
  // A listing that fails also leaves the folder alone, as does one that is not empty.
  if (!inside || !inside->empty()) return false;
  manifest.record_folder(folder, "");
  QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is recorded as an empty folder: taking '{}' out left it so", folder, from);
  return true;
}

void record_folders_left_empty_by_deletes(const AppState& state, const std::filesystem::path& sync_root,
                                          const std::vector<std::string>& deleted) {
  if (deleted.empty()) return;
  auto manifest = state.manifest->lock();
  bool changed = false;
  for (const std::string& key : deleted) {
    // The whole list goes each time, so entries of sibling deletes never keep a folder from
    // counting as empty.
    if (record_folder_left_empty(*state.fs, sync_root, *manifest, key, deleted)) changed = true;
  }
  if (!changed) return;
  if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "recording folders left empty in the manifest failed: {}",
                base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
