// Folders the user's own changes left empty here, that nothing else would
// ever take away: the folder's pass only sees a folder where the server has
// it now, so an empty folder at a path the server has moved on from (a
// colleague renamed it as the user took its last file or folder out) stood
// here alone for good, or went up again as a new one. Such a folder is
// recorded as a folder in step, as the pass records an empty folder of the
// server's: the pass then removes it once the server has nothing at its
// path, and keeps it while the server has it there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/src/state/app_state.h"
#include "app/src/sync_files/sync_manifest.h"
#include "base/files.h"

namespace quenzil::app {

// The folder that held `from` (the key of what a move or delete took out
// of it), or the nearest folder above it that still stands here, when that
// is empty: recorded in `manifest` as a folder in step. A space's own
// folder, one that holds something, or one the manifest records itself or
// something in, is left alone; the entries at and below `deleted` (what
// deletes took away, whose entries the pass forgets later) do not count.
// Whether one was recorded.
bool record_folder_left_empty(base::FileSystem& files, const std::filesystem::path& root, SyncManifest& manifest,
                              const std::string& from, const std::vector<std::string>& deleted = {});

// record_folder_left_empty for each of the deletes of `deleted` (the keys
// they took away here; the entries of all of them do not count), with the
// manifest of `state` saved when one was recorded (a failed save is a
// warning). Blocking: looks at the folders,
// locks the manifest.
void record_folders_left_empty_by_deletes(const AppState& state, const std::filesystem::path& sync_root,
                                          const std::vector<std::string>& deleted);

}  // namespace quenzil::app
