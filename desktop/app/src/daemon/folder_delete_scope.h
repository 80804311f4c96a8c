// What a queued delete of a folder takes on the server: the folder as this
// client synced it, never what a colleague put in it since (a new file, a
// newer revision of a file, a file moved in), which the user deleting the
// folder here never saw. The server deletes a folder with everything in
// it, so before the queue goes up such a delete is narrowed to the files
// and folders below it that hold only revisions the manifest records at
// paths where the user took them away, and what the user's own queued
// moves bring into it, never what they take out of it; the rest stays on
// the server, and the folder's pass brings it here.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/src/sync_files/sync_manifest.h"
#include "base/error.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

// Whether a file stands at `key` in the sync folder holding other bytes
// than `sha256`, the manifest's hash of what was synced there. Below a
// folder whose delete is queued, such a file is not the one synced there:
// the user took that away with the folder, and put this one there since.
using OtherBytesHere = std::function<bool(const std::string& key, const ManifestHash& sha256)>;

// Why the delete of `item_id` is to wait, asked right before it goes to
// the server: the engine knows the item as a live folder that holds, as
// the item map after the latest pull has it, something the narrowing would
// keep (a colleague put it there since the queue was narrowed); or the
// server, asked now, holds below the folder what the item map does not
// have there as it is (an item it does not know, one at another place or
// revision: a colleague's change that came after the latest pull), which
// the server would take with the folder; or the server could not be asked.
// None when the delete may go. The next drain narrows the delete again.
// An empty place outside the folder does not say the user took away the
// file the manifest records there while the watcher has changes of the
// user's on their way (`changes_coming()`, asked after the place was looked
// at): a rename or move not handed over yet empties it too, and a colleague
// may have moved that file into the folder since. A file the user moved
// out of the folder whose move the server refused (a colleague deleted the
// folder it went to) is still in the folder there: the delete waits for
// the move to be made again, never taking the file with it.
std::optional<std::string> folder_delete_held_back(engine::SyncEngine& engine, const std::string& item_id,
                                                   const SyncManifest& manifest,
                                                   const std::function<bool(const std::string& key)>& gone_here,
                                                   const OtherBytesHere& other_bytes_here,
                                                   const std::function<bool()>& changes_coming);

// A queued delete of an item the engine knows as a folder, with the
// folder's path as the engine has it: a live folder, or one the server
// has deleted since an earlier attempt of the delete, which may be what
// took it (its answer never came).
struct QueuedFolderDelete {
  std::string mutation_id;
  std::string item_id;
  std::string path;
};
std::vector<QueuedFolderDelete> queued_folder_deletes(const engine::SyncEngine& engine);

// Narrows the queued folder deletes of `engine` against `manifest`, with
// the engine's item map as its latest pull left it (the caller pulls
// first); `gone_here(key)` says whether nothing is at `key` in the sync
// folder. An empty place outside the folders deleted does not say the user
// took away what the manifest records there while the watcher has changes
// of the user's on their way (`changes_coming()`, asked after the place was
// looked at), as for folder_delete_held_back. What a queued move takes out
// of a folder (the user moved it away before deleting the folder; the move
// goes up first) is left out of the folder's delete, narrowed or not; a
// move of it queued after the delete
// (a colleague moved it in, unseen here, and the user then moved it where
// it is here) is put right before the delete. What such a later move
// leaves in the folder on the server (into a folder a colleague moved in)
// is the user's too: the delete is narrowed around it. The folder deletes
// narrowed (the queue then changed, and was saved, as after a reordering);
// none when no delete was narrowed.
base::Result<std::vector<QueuedFolderDelete>> narrow_folder_deletes(
    engine::SyncEngine& engine, const SyncManifest& manifest,
    const std::function<bool(const std::string& key)>& gone_here, const OtherBytesHere& other_bytes_here,
    const std::function<bool()>& changes_coming);

// After the server took `taken` (folder deletes), with the engine's item map
// pulled since: the files the server deleted inside those folders whose
// revision `manifest` records at a key outside them that this client still
// has, there or where the user's moves the server has not taken put it
// (`held_at(key, item id)`, none when it lacks the file). A colleague moved
// them into the folder just before its delete went, and the user never
// deleted them: their entries leave the manifest, and the keys where this
// client has them are returned, each to go up again from there as a new
// file. A file the feed took away before the folder is not one of them: a
// colleague deleted it in the folder before the delete went, and it goes
// here as well.
std::vector<std::string> files_taken_with_folders(
    const engine::SyncEngine& engine, std::span<const QueuedFolderDelete> taken, SyncManifest& manifest,
    const std::function<std::optional<std::string>(const std::string& key, const std::string& item_id)>& held_at);

// Whether the queue holds a delete of an item the engine knows as a folder.
bool holds_folder_delete(const engine::SyncEngine& engine);

}  // namespace quenzil::app
