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

// The folder `name` in `parent_item_id` as create_folder makes it; or, when
// the server says the name is taken (AlreadyExists) and its listing of the
// parent holds a live folder of exactly that name, that folder (another
// client made the same folder meanwhile, which both then share), recorded
// with the rest of the listing. A file of that name leaves the refusal as
// it was.
Result<protocol::SyncItem> create_or_share_folder(SyncEngine& engine, const std::string& parent_item_id,
                                                  const std::string& name);

}  // namespace quenzil::engine
