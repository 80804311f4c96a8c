// Many rows of the change history written at once: the sync pass gathers
// the rows of a run of pushed changes and writes them in one transaction
// rather than one each.
#pragma once

#include <span>

#include "base/error.h"
#include "sync-client/src/store/mutation_history.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

// Adds the rows in order, all in one transaction under the store's lock:
// on any error none is added, and the error is SQLite's. No rows: nothing
// is written.
base::Status insert_mutation_history_rows(const SyncStore& store, std::span<const MutationHistoryEntry> entries);

}  // namespace quenzil::store
