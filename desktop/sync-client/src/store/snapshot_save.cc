#include "sync-client/src/store/snapshot_save.h"

#include <optional>

#include "sync-client/src/store/snapshot_diff.h"
#include "sync-client/src/store/snapshot_read.h"
#include "sync-client/src/store/snapshot_write.h"
#include "sync-client/src/store/transaction.h"

namespace quenzil::store {
namespace {

// Reads the tables again into `image`: it was missing, or another connection
// has written since it was taken.
base::Status reload_image(Database& db, std::optional<SnapshotImage>& image, int64_t version) {
  image.reset();
  QZ_TRY(SnapshotRead read, read_snapshot_tables(db));
  read.image.data_version = version;
  image = std::move(read.image);
  return {};
}

// Free pages worth giving back: deleting a sent upload's row frees as many
// pages as the file had bytes, which the file would otherwise keep for good.
constexpr int64_t kReclaimFreePages = 256;

// True when the plan may free pages: rows deleted, or rewritten with a
// change text or content that can span many pages. A save that only writes
// the cursor and item rows frees none worth asking about.
bool may_free_pages(const SnapshotPlan& plan) {
  return !plan.items.deletes.empty() || !plan.spaces.deletes.empty() || !plan.pending.deletes.empty() ||
         !plan.pending.updates.empty() || !plan.failed.deletes.empty() || !plan.failed.updates.empty() ||
         !plan.contents.writes.empty() || !plan.contents.deletes.empty();
}

// The free pages inside the save's own transaction (no further lock taken);
// 0 when they cannot be read, which skips the housekeeping.
int64_t free_pages(Database& db) {
  auto query = db.prepare_cached("PRAGMA freelist_count");
  if (!query || !(*query)->step().value_or(false)) return 0;
  return (*query)->column_int64(0).value_or(0);
}

// Best effort after a committed save: the save stands whatever this does.
void reclaim_free_pages(Database& db, int64_t free) {
  if (free < kReclaimFreePages) return;
  base::ignore_result(db.run("PRAGMA incremental_vacuum"));
}

base::Status save(const SyncStore& store, const LocalSyncState& state, bool full,
                  const std::set<std::string>* changed_items, const QueueEdits* queue_edits = nullptr) {
  auto session = store.lock();
  Database& db = session.db();
  std::optional<SnapshotImage>& image = session.image();
  auto make_plan = [&] {
    if (full) return plan_full_rewrite(*image, state);
    if (changed_items && queue_edits) return plan_changes(*image, state, *changed_items, *queue_edits);
    return changed_items ? plan_changes(*image, state, *changed_items) : plan_changes(*image, state);
  };
  // Planned from the image before the file's write lock is taken. A plan
  // that writes nothing ends the save without the lock once the file is
  // known unchanged; one that writes takes the lock and checks there, and
  // is kept when nobody else has written in between.
  std::optional<SnapshotPlan> plan;
  if (image) {
    plan = make_plan();
    if (plan_is_empty(*plan, state)) {
      QZ_TRY(const int64_t version, db.data_version());
      if (image->data_version == version) return {};
      plan.reset();
    }
  }
  base::Status result = [&]() -> base::Status {
    QZ_TRY(Transaction transaction, Transaction::begin(db));
    QZ_TRY(const int64_t version, db.data_version());
    if (!image || image->data_version != version) {
      plan.reset();
      // Tables read again may differ from memory anywhere: compare every item.
      changed_items = nullptr;
      queue_edits = nullptr;
      QZ_TRY_VOID(reload_image(db, image, version));
    }
    if (!plan) {
      plan = make_plan();
      if (plan_is_empty(*plan, state)) return {};
    }
    QZ_TRY_VOID(write_snapshot_plan(db, *plan, *image, state));
    const int64_t free = may_free_pages(*plan) ? free_pages(db) : 0;
    QZ_TRY_VOID(transaction.commit());
    if (!apply_plan(*image, *plan, state)) image.reset();
    reclaim_free_pages(db, free);
    return {};
  }();
  // The transaction was rolled back and the image still describes the file;
  // only a rollback that did not happen leaves it in doubt.
  if (!result && !db.autocommit()) {
    base::ignore_result(db.exec("ROLLBACK"));
    image.reset();
  }
  return result;
}

}  // namespace

base::Status save_snapshot(const SyncStore& store, const LocalSyncState& state) {
  return save(store, state, false, nullptr);
}

base::Status save_snapshot_changed_items(const SyncStore& store, const LocalSyncState& state,
                                         const std::set<std::string>& changed_items) {
  return save(store, state, false, &changed_items);
}

base::Status save_snapshot_changes(const SyncStore& store, const LocalSyncState& state,
                                   const std::set<std::string>& changed_items, const QueueEdits& queue_edits) {
  return save(store, state, false, &changed_items, &queue_edits);
}

base::Status rewrite_snapshot(const SyncStore& store, const LocalSyncState& state) {
  return save(store, state, true, nullptr);
}

base::Status save_snapshot_job(SyncStore store, LocalSyncState state) {
  return save_snapshot(store, state);
}

}  // namespace quenzil::store
