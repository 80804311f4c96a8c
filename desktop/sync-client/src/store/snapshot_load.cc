/*
 * Reads every snapshot table and the data_version inside one read transaction under the store's
 * lock, then leaves the image in the session tagged with that version for the next save to diff
 * against; any failing step returns before the session's image is touched.
 */
#include "sync-client/src/store/snapshot_load.h"

#include "sync-client/src/store/transaction.h"

namespace quenzil::store {

base::Result<LoadedSnapshot> load_snapshot(const SyncStore& store) {
  auto session = store.lock();
  Database& db = session.db();
  QZ_TRY(Transaction transaction, Transaction::begin_read(db));
  QZ_TRY(const int64_t data_version, db.data_version());
  QZ_TRY(SnapshotRead read, read_snapshot_tables(db));
  QZ_TRY_VOID(transaction.commit());
  read.image.data_version = data_version;
  session.image() = std::move(read.image);
  return LoadedSnapshot{std::move(read.state), std::move(read.unreadable)};
}

}  // namespace quenzil::store
