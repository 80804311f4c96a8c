// Creates a folder on the server and records it in the item map at once,
// without waiting for the next pull: for the push of a queued folder
// creation, and for any caller that has a folder to create now. Callers hold
// the engine locked.
#pragma once

#include <string>

#include "sync-client/src/engine/accepted.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

// The created folder as the server returned it. A reply without an item
// fails with "sync server returned no created folder payload" and records
// nothing; a failed save after the server created the folder is returned
// (the folder is then in the in-memory item map already).
Result<protocol::SyncItem> create_folder(SyncEngine& engine, std::string parent_item_id,
                                         std::string name);

// As create_folder, but a failed save after the server created the folder
// is reported beside the folder, not as the result: the folder exists.
Result<Accepted<protocol::SyncItem>> create_folder_accepted(SyncEngine& engine,
                                                            std::string parent_item_id,
                                                            std::string name);

}  // namespace quenzil::engine
