// A synced file's queued delete while the file stands at its place again
// with the bytes synced there: taken away and put straight back (renamed to
// a backup name and back, moved out and back, written again as it was),
// the cycle having taken the record of its removal before the record of
// its return came. Nothing of it went for the server: the delete is held
// back right before it would go up, and the drain then takes it out of the
// queue. Sent, it deleted the server's item, and the folder's pass took
// the file here away with it. And one put back just after the server took
// the delete is no longer the file synced there: the folder's pass keeps
// it, and it goes up as a new file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/sync_files/sync_manifest.h"
#include "base/error.h"
#include "base/file_system.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

// Why the delete of `item_id` is held back, asked right before it goes to
// the server: the engine knows the item as a live file, and the file at its
// path below `root` holds the bytes the manifest records there, while
// nothing else queued takes something to that path (a file the user moved
// onto the name of the one deleted, its bytes the same: that delete goes).
// None when the delete may go.
// requires: `engine` held locked.
std::optional<std::string> returned_file_delete_held_back(engine::SyncEngine& engine, const std::string& item_id,
                                                          const SyncManifest& manifest, base::FileSystem& files,
                                                          const std::filesystem::path& root);

// Takes the queued deletes returned_file_delete_held_back holds back out of
// the queue, and saves it; the paths of their files.
// requires: `engine` held locked.
base::Result<std::vector<std::string>> drop_returned_file_deletes(engine::SyncEngine& engine,
                                                                  const SyncManifest& manifest,
                                                                  base::FileSystem& files,
                                                                  const std::filesystem::path& root);

// A queued delete of a file the item map knows, with the file's path and
// the revision the item map has of it.
struct QueuedFileDelete {
  std::string mutation_id;
  std::string path;
  std::string revision_id;
};
std::vector<QueuedFileDelete> queued_file_deletes(const engine::SyncEngine& engine);

// Of `deletes`, those the server took (their ids in `applied`) whose path
// below `root` holds a file again: their manifest entries go, so that the
// folder's pass keeps the file rather than take it for the one the server
// deleted; the paths. An entry of another item's revision (a file of the
// user's recorded there, moved onto the name) stays: that file is no file
// put back, and the pass follows its own item with it.
std::vector<std::string> forget_files_back_after_their_deletes(const std::vector<QueuedFileDelete>& deletes,
                                                               const std::vector<std::string>& applied,
                                                               SyncManifest& manifest, base::FileSystem& files,
                                                               const std::filesystem::path& root);

}  // namespace quenzil::app
