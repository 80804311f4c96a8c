// Runs a snapshot plan's statements on a connection: the row-level half of
// save_snapshot, which wraps it in a transaction and keeps the image.
#pragma once

#include "base/error.h"
#include "sync-client/src/store/database.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/snapshot_diff.h"
#include "sync-client/src/store/snapshot_image.h"

namespace quenzil::store {

// Cursor, spaces, items (upserts, then deletes), pending and failed changes
// (deletes, updates, inserts in list order). `image` is what the tables held
// before, as the plan was made from it. Stops at the first failing statement;
// opens no transaction of its own.
base::Status write_snapshot_plan(Database& db, const SnapshotPlan& plan, const SnapshotImage& image,
                                 const LocalSyncState& state);

}  // namespace quenzil::store
