// Loads the whole state from the store at the start of a sync session. The
// engine's construction calls it on a blocking worker.
#pragma once

#include <vector>

#include "base/error.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/snapshot_read.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

struct LoadedSnapshot {
  LocalSyncState state;
  // Queued or failed changes left out of `state` because their change does
  // not decode; they stay in the database, and callers should report them.
  std::vector<UnreadableMutation> unreadable_mutations;
};

// Reads every snapshot table in one read transaction under the store's lock,
// and remembers what it read so the next save writes only what changed.
base::Result<LoadedSnapshot> load_snapshot(const SyncStore& store);

}  // namespace quenzil::store
