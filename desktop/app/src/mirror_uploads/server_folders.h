// The server folder a new local file or folder goes into, made on the
// server where it lacks it: a folder the user made below a synced folder
// goes up with the first thing put in it. The local change handling calls
// it for a new file's folder, the daemon's local change records for a new
// folder's and a moved item's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::app {

// The id of the live item at `folder` (a key, "/" between names, where the
// queued moves take the items). Where the item map lacks folders below the
// top-level one, they are made on the server in order, each with an INFO
// line "auto-creating server folder 'KEY' (local-only folder synced up)",
// and each under the placement rules (check_placement): a folder refused
// there fails with the refusal's text, and nothing below it is made, so
// that what the user puts in a folder the server cannot hold never lands
// anywhere else. A folder another client made meanwhile under that name
// is shared (create_or_share_folder); a refusal of a folder made so, left
// in the failed list by an earlier try, goes. None when the top-level folder is
// unknown. A creation's failure is returned unchanged (folders made before
// it stay made).
// Blocking: the engine's lock, waited for under `stop`, for each lookup
// and creation; a server call for each creation.
// The folder `name` made in the folder item `parent_item_id`, or the one
// another client made there meanwhile (create_or_share_folder), recorded in
// the item map below the parent where the map has it. The server puts it
// where it has the parent: when a colleague moved the parent just before,
// the folder's pass has not followed that move here yet, and the folder
// stands in the parent here still. Recorded where the server put it, the
// files the user makes in it would find no folder at their path, and the
// parent would be made again on the server for them. The next pull brings
// the folder, with the parent, where the server has it.
// requires: `engine` held locked. Blocking: the server's calls.
base::Result<protocol::SyncItem> make_folder_in(engine::SyncEngine& engine, const std::string& parent_item_id,
                                                const std::string& name);

base::Result<std::optional<std::string>> find_or_make_server_folder(const AppState& state,
                                                                    const engine::SharedEngine& engine,
                                                                    std::string_view folder,
                                                                    const rt::CancelToken& stop = {});

}  // namespace quenzil::app
