// The local state file, "sync_state.json": the JSON form of LocalSyncState.
// The engine's loader reads it once for the import into the state database
// (and an engine without a database keeps its state in it).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::store {

// Reads the complete bytes of the file; one error and no partial state on
// any fault. An item stored under a key other than its `item_id` takes the
// key as its id, so the entry keeps its place when saved by id.
base::Result<LocalSyncState> local_sync_state_from_json(std::string_view text);
// The complete file text: indented by two spaces, keys in their fixed
// order, items by id, no final newline. Cannot fail.
std::string local_sync_state_to_json(const LocalSyncState& state);

base::Result<LocalItemState> local_item_state_from_json(base::json::Reader& reader);
base::json::JsonValue local_item_state_to_json(const LocalItemState& item);

// The file's status words ("cloud", ..., "full", ...): a string, or an
// object whose one key is the word and whose value is null.
base::Result<HydrationStatus> hydration_status_from_json(base::json::Reader& reader);
base::json::JsonValue hydration_status_to_json(HydrationStatus status);

}  // namespace quenzil::store
