// Saves the whole state into the store. The engine's persist_state runs
// save_snapshot_job on a blocking worker after every change it makes.
#pragma once

#include <set>
#include <string>

#include "base/error.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/queue_edits.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

// Makes the snapshot tables hold exactly `state`, writing only the rows that
// differ from the last load or save, all in one transaction: on any error
// nothing is written. Queued or failed changes that a load could not decode
// stay in their tables unless `state` holds a record with the same id. A
// state equal to what the tables hold writes nothing.
base::Status save_snapshot(const SyncStore& store, const LocalSyncState& state);

// As save_snapshot, for a caller that knows which entries of the item map it
// changed (inserted, replaced or removed) since its last successful save:
// only the entries under those keys are compared, so a save after a change
// of one item costs the same for ten items as for a hundred thousand. When
// the store's picture of the tables is not current (another connection
// wrote, or a save failed) every item is compared as save_snapshot does.
base::Status save_snapshot_changed_items(const SyncStore& store, const LocalSyncState& state,
                                         const std::set<std::string>& changed_items);

// As save_snapshot_changed_items, for a caller that also knows how its queue
// and failed list changed since its last successful save (queue_edits.h):
// a save after a change at either end of a long queue then costs the same as
// with a short one. When the store's picture of the tables is not current,
// or does not fit the edits, the lists are compared whole.
base::Status save_snapshot_changes(const SyncStore& store, const LocalSyncState& state,
                                   const std::set<std::string>& changed_items, const QueueEdits& queue_edits);

// As save_snapshot, but writes every row of `state` (one transaction too).
// For importing a state wholesale and for comparing against the normal save.
base::Status rewrite_snapshot(const SyncStore& store, const LocalSyncState& state);

// The unit of work persist_state hands to a worker: owns its handle and its
// copy of the state, releases both when done.
base::Status save_snapshot_job(SyncStore store, LocalSyncState state);

}  // namespace quenzil::store
