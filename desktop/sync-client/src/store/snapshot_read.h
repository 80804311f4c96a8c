// Reads the snapshot tables of the state database into a state and the
// image the incremental save compares against. load_snapshot uses it, and
// save_snapshot when its remembered image is missing or stale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/database.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/snapshot_image.h"

namespace quenzil::store {

enum class MutationTable : uint8_t { Pending, Failed };

// A queued or failed change whose `mutation_json` does not decode. It stays
// in the database untouched; the state does not include it.
struct UnreadableMutation {
  MutationTable table;
  std::string mutation_id;
  base::Error error;  // the decoder's error
};

struct SnapshotRead {
  LocalSyncState state;
  SnapshotImage image;  // data_version left at 0: the caller sets it
  std::vector<UnreadableMutation> unreadable;
};

// Runs the load queries on `db` (the caller holds the store's lock and, for a
// consistent picture, a transaction). Fails at the first row that cannot be
// read into its field, and when the cursor query fails.
base::Result<SnapshotRead> read_snapshot_tables(Database& db);

}  // namespace quenzil::store
