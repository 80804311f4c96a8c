// Mirror mode's answer to a move of a file that the server refused because
// the name it went to is taken there (a colleague made a file of that name,
// or gave one that name, just before): the user's file moves under this
// client's conflicted-copy name beside it instead, and is settled as an
// upload the server kept as a conflicted copy is (upload_conflicts.h): the
// colleague's file keeps the name on both sides, the user's lives on under
// the copy's, the user is told, and nothing stays refused. The daemon's
// drain calls it for each move given up, holding the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/src/apply/upload_conflicts.h"
#include "app/src/state/app_state.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// When the item map holds another live item at the path `move` names (its
// folder's path and new name; the changes are pulled once more when it does
// not), the live file it moves goes on the server to the conflicted-copy
// name beside that path (conflict_keeping.h: a name neither the folder here,
// at `local_key`'s place, nor the server's items hold), at the item's
// revision, logged at INFO. Gives the record to settle for the file the
// user put at `local_key`, `sha256` the bytes the manifest recorded for it
// at `synced_revision` (empty when unknown); none when the name is not
// taken, the item is a folder or gone, or the move fails (a WARN). When the
// item moved holds other bytes on the server (a colleague's edit made just
// before), the record keeps the user's at `synced_revision`.
// requires: `engine` held locked.
std::optional<ConflictedUploadRecord> move_under_free_name(const AppState& state, engine::SyncEngine& engine,
                                                           const std::filesystem::path& sync_root,
                                                           const store::MoveRequest& move,
                                                           const std::string& local_key, const std::string& sha256,
                                                           const std::string& synced_revision);

// The same for a folder the user moved from `from_key` (where the manifest
// has its files) to `local_key`: moved on the server under the free name,
// the folder here is renamed to it (hidden from the file watcher) and the
// manifest's entries at and below both keys go below the new name, keeping
// their revisions, hashes and stamps (a synced file no longer in the
// folder is noted in gone_before_server_moves under its path below
// `local_key`: the user's delete or move of it is still on its way); a
// pending conflict record for the colleague's item at the name, with its
// "conflict_detected" entry, tells the user, and the manifest and
// "conflicts.json" are saved. Whether the
// server took the move (the folder here may be left where it is, a WARN,
// for the folder's pass to follow). requires: `engine` held locked.
bool move_folder_under_free_name(const AppState& state, engine::SyncEngine& engine,
                                 const std::filesystem::path& sync_root, const store::MoveRequest& move,
                                 const std::string& from_key, const std::string& local_key);

}  // namespace quenzil::app
