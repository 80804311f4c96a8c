// The deletes owed for folders the user removed here that the server still
// has: a folder delete narrowed to what was synced of it
// (folder_delete_scope.h) leaves the folder on the server for what a
// colleague put there, and the folder recorded as in step. Once no file is
// left in it, nothing of a colleague's is lost, and the folder goes on the
// server too, with the folders below it (as they go with a narrowed
// delete). While a colleague's file stays, the folder's pass brings the
// folder back here with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/src/sync_files/sync_manifest.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// The deletes of the live server folders that `manifest` records as synced
// here, that `gone_here(key)` says are gone from the sync folder, and that
// hold no file on the server: the topmost of each such tree, and none that a queued or failed change of the user's
// touches (at, above or below it).
std::vector<store::DeleteRequest> emptied_folder_deletes(const engine::SyncEngine& engine,
                                                         const SyncManifest& manifest,
                                                         const std::function<bool(const std::string& key)>& gone_here);

}  // namespace quenzil::app
