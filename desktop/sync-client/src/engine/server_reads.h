// Reads of what the server holds now that leave the item map as it is: a
// look before a change, to see whether the change would take more than the
// client knows of, or whether an earlier attempt of it went through.
// Callers hold the engine locked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

// Whether a call failed because the server knows no such item (NotFound).
bool is_not_found(const base::Error& error);

// The server's item (GetItem); none when the server does not know it. A
// reply without an item fails with "sync server returned no item payload".
Result<std::optional<protocol::SyncItem>> server_item(SyncEngine& engine, const std::string& item_id);

// Every item below the folder `folder_id` as the server lists it now, at
// every depth (ListTree of the folder, then of each live folder below it,
// every page), deleted items included as listed; none when the server does
// not know the folder or has deleted it. A folder listed twice is entered
// once. A page token the server gave before in one folder's listing fails
// with "sync server repeated page token "<token>" while listing folder
// <id> of space <id>"; any call's failure is the listing's.
Result<std::optional<std::vector<protocol::SyncItem>>> list_below_folder(SyncEngine& engine,
                                                                         const std::string& folder_id);

}  // namespace quenzil::engine
