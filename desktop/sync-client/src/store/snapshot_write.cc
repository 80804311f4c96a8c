/*
 * Turns a precomputed SnapshotPlan into SQL writes on one connection, in a fixed table order: the
 * checkpoint cursor, selected spaces, items, the pending and failed mutation queues, then queued
 * upload content. Every table's rows go through run_each, which prepares one cached statement and
 * binds and runs it once per element, returning at the first failing bind or run. Both queue
 * tables share write_records. It chooses, per row, between insert, full update and a
 * bookkeeping-only update by comparing against the old image, so a change's text is serialized
 * only when it differs. After both queues are written, each id deleted from either queue is passed
 * to drop_unqueued_upload_content.
 */
#include "sync-client/src/store/snapshot_write.h"

#include <deque>
#include <string_view>

#include "sync-client/src/store/failure_kind_words.h"
#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/upload_content.h"

namespace quenzil::store {
namespace {

// The cursor is a single row keyed 'cursor'. ON CONFLICT makes the first save an insert and every
// later one an overwrite of value.
constexpr std::string_view kUpsertCursor =
    "INSERT INTO sync_checkpoint (key, value) VALUES ('cursor', ?1)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// OR IGNORE turns an insert that would break a constraint, such as a repeated space_id, into a
// no-op instead of an error.
constexpr std::string_view kInsertSpace =
    "INSERT OR IGNORE INTO selected_spaces (space_id) VALUES (?1)";
constexpr std::string_view kDeleteSpace = "DELETE FROM selected_spaces WHERE space_id = ?1";
// Keyed on item_id: a new id inserts, and a known id has every other column replaced, so the row
// ends up equal to the bound item.
constexpr std::string_view kUpsertItem =
    "INSERT INTO items\n"
    "                 (item_id, path, revision_id, deleted, read_only,\n"
    "                  hydration_status, local_size_bytes, last_accessed_at_ms,\n"
    "                  size_bytes, updated_at_ms)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "                 ON CONFLICT(item_id) DO UPDATE SET\n"
    "                   path = excluded.path,\n"
    "                   revision_id = excluded.revision_id,\n"
    "                   deleted = excluded.deleted,\n"
    "                   read_only = excluded.read_only,\n"
    "                   hydration_status = excluded.hydration_status,\n"
    "                   local_size_bytes = excluded.local_size_bytes,\n"
    "                   last_accessed_at_ms = excluded.last_accessed_at_ms,\n"
    "                   size_bytes = excluded.size_bytes,\n"
    "                   updated_at_ms = excluded.updated_at_ms";
constexpr std::string_view kDeleteItem = "DELETE FROM items WHERE item_id = ?1";
// ?7 is the change's text (pending_mutation_row_json).
constexpr std::string_view kInsertPending =
    "INSERT INTO pending_mutations\n"
    "                 (mutation_id, queued_at_ms, attempt_count, last_attempt_at_ms,\n"
    "                  next_attempt_at_ms, last_error, mutation_json)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Full update: ?7 rewrites mutation_json along with the bookkeeping columns.
constexpr std::string_view kUpdatePending =
    "UPDATE pending_mutations SET queued_at_ms = ?2, attempt_count = ?3,\n"
    "  last_attempt_at_ms = ?4, next_attempt_at_ms = ?5, last_error = ?6, mutation_json = ?7\n"
    "  WHERE mutation_id = ?1";
// Same as kUpdatePending without mutation_json. It is used when the stored change equals the new
// one, which avoids serializing it again.
constexpr std::string_view kUpdatePendingBookkeeping =
    "UPDATE pending_mutations SET queued_at_ms = ?2, attempt_count = ?3,\n"
    "  last_attempt_at_ms = ?4, next_attempt_at_ms = ?5, last_error = ?6\n"
    "  WHERE mutation_id = ?1";
constexpr std::string_view kDeletePending = "DELETE FROM pending_mutations WHERE mutation_id = ?1";
// ?8 is the change's text.
constexpr std::string_view kInsertFailed =
    "INSERT INTO failed_mutations\n"
    "                 (mutation_id, queued_at_ms, attempt_count, last_attempt_at_ms,\n"
    "                  failed_at_ms, failure_kind, message, mutation_json)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Full update of a failed row, with ?8 carrying the change's text.
constexpr std::string_view kUpdateFailed =
    "UPDATE failed_mutations SET queued_at_ms = ?2, attempt_count = ?3,\n"
    "  last_attempt_at_ms = ?4, failed_at_ms = ?5, failure_kind = ?6, message = ?7,\n"
    "  mutation_json = ?8 WHERE mutation_id = ?1";
// Bookkeeping-only variant for failed rows whose change is unchanged; mutation_json keeps its
// stored value.
constexpr std::string_view kUpdateFailedBookkeeping =
    "UPDATE failed_mutations SET queued_at_ms = ?2, attempt_count = ?3,\n"
    "  last_attempt_at_ms = ?4, failed_at_ms = ?5, failure_kind = ?6, message = ?7\n"
    "  WHERE mutation_id = ?1";
constexpr std::string_view kDeleteFailed = "DELETE FROM failed_mutations WHERE mutation_id = ?1";
// Removes every stored content piece for the given mutation id.
constexpr std::string_view kDeleteContent = "DELETE FROM queued_content_pieces WHERE mutation_id = ?1";

// Unsigned times and sizes are stored as the signed integer with the same bits.
int64_t as_stored(uint64_t value) { return static_cast<int64_t>(value); }
// An empty optional stays empty, and Statement::bind(optional) turns it into NULL.
std::optional<int64_t> as_stored(const std::optional<uint64_t>& value) {
  return value ? std::optional<int64_t>(as_stored(*value)) : std::nullopt;
}

// Runs `sql` once per element, binding it with `bind(statement, element)`.
// Prepares nothing when there is nothing to run.
template <typename Range, typename Bind>
base::Status run_each(Database& db, std::string_view sql, const Range& elements, Bind bind) {
  // std::empty covers both vectors and deques of ids, so empty plan sections cost no prepare.
  if (std::empty(elements)) return {};
  // One leased statement serves the whole loop. Statement::run resets it after each row, which
  // lets the next bind and run reuse it.
  QZ_TRY(StatementLease statement, db.prepare_cached(sql));
  for (const auto& element : elements) {
    QZ_TRY_VOID(bind(*statement, element));
    QZ_TRY_VOID(statement->run());
  }
  return {};
}

base::Status bind_id(Statement& statement, std::string_view id) { return statement.bind(1, id); }

base::Status bind_item(Statement& s, const LocalItemState* item) {
  QZ_TRY_VOID(s.bind(1, std::string_view(item->item_id)));
  QZ_TRY_VOID(s.bind(2, std::string_view(item->path)));
  QZ_TRY_VOID(s.bind(3, std::string_view(item->revision_id)));
  // Booleans are stored as 0 or 1.
  QZ_TRY_VOID(s.bind(4, int64_t{item->deleted ? 1 : 0}));
  QZ_TRY_VOID(s.bind(5, int64_t{item->read_only ? 1 : 0}));
  // The hydration status is stored as the word hydration_db_word returns, not as an enum number.
  QZ_TRY_VOID(s.bind(6, hydration_db_word(item->hydration_status)));
  QZ_TRY_VOID(s.bind(7, as_stored(item->local_size_bytes)));
  QZ_TRY_VOID(s.bind(8, as_stored(item->last_accessed_at_ms)));
  QZ_TRY_VOID(s.bind(9, as_stored(item->size_bytes)));
  return s.bind(10, item->updated_at_ms);
}

// Parameters ?1 to ?4, which both queue tables share.
template <typename Record>
base::Status bind_queue_head(Statement& s, const Record& record) {
  QZ_TRY_VOID(s.bind(1, record.mutation_id));
  QZ_TRY_VOID(s.bind(2, as_stored(record.queued_at_ms)));
  // attempt_count is widened to int64 because Statement binds no narrower integer.
  QZ_TRY_VOID(s.bind(3, int64_t{record.attempt_count}));
  return s.bind(4, as_stored(record.last_attempt_at_ms));
}

// Parameters ?1 to ?6 of the pending statements; ?7 is the change.
base::Status bind_pending(Statement& s, const PendingMutationRecord& record) {
  QZ_TRY_VOID(bind_queue_head(s, record));
  QZ_TRY_VOID(s.bind(5, as_stored(record.next_attempt_at_ms)));
  return s.bind(6, record.last_error);
}

// Parameters ?1 to ?7 of the failed statements; ?8 is the change.
base::Status bind_failed(Statement& s, const FailedMutationRecord& record) {
  QZ_TRY_VOID(bind_queue_head(s, record));
  QZ_TRY_VOID(s.bind(5, as_stored(record.failed_at_ms)));
  QZ_TRY_VOID(s.bind(6, failure_kind_db_word(record.failure_kind)));
  return s.bind(7, record.message);
}

// SQL for one queue table. change_parameter is the placeholder index of mutation_json: 7 for
// pending, 8 for failed.
struct RecordStatements {
  std::string_view insert;
  std::string_view update;
  std::string_view update_bookkeeping;
  std::string_view remove;
  int change_parameter;
};

constexpr RecordStatements kPendingStatements{kInsertPending, kUpdatePending,
                                              kUpdatePendingBookkeeping, kDeletePending, 7};
constexpr RecordStatements kFailedStatements{kInsertFailed, kUpdateFailed,
                                             kUpdateFailedBookkeeping, kDeleteFailed, 8};

// Deletes, then updates of kept rows (leaving an unchanged change's text
// alone), then inserts in list order, so new rows follow the kept ones.
template <typename Record, typename Bind>
base::Status write_records(Database& db, const OrderedRowsPlan& plan,
                           const std::deque<ImageRow<Record>>& old_rows,
                           const std::vector<Record>& records, const RecordStatements& sql,
                           Bind bind) {
  QZ_TRY_VOID(run_each(db, sql.remove, plan.deletes, bind_id));
  std::vector<size_t> full_updates;
  std::vector<size_t> bookkeeping_updates;
  for (size_t i : plan.updates) {
    // plan.old_row maps a kept record's index in the new list to its row in the old image. That
    // row's record is optional, and an empty one forces a full update.
    const auto& old = old_rows[plan.old_row(i)].record;
    // For example, a retried mutation whose change is equal but whose attempt_count went from 1 to
    // 2 takes the bookkeeping update.
    const bool same_change = old && old->mutation == records[i].mutation;
    (same_change ? bookkeeping_updates : full_updates).push_back(i);
  }
  // Bookkeeping updates run before full updates. Each index appears in only one of the two lists,
  // so the order does not affect the result.
  QZ_TRY_VOID(run_each(db, sql.update_bookkeeping, bookkeeping_updates,
                       [&](Statement& s, size_t i) { return bind(s, records[i]); }));
  auto bind_with_change = [&](Statement& s, size_t i) -> base::Status {
    QZ_TRY_VOID(bind(s, records[i]));
    return s.bind(sql.change_parameter, pending_mutation_row_json(records[i].mutation));
  };
  QZ_TRY_VOID(run_each(db, sql.update, full_updates, bind_with_change));
  std::vector<size_t> inserts;
  // Records from insert_from() onward are new. With 5 records and insert_from() of 3, indices 3
  // and 4 are inserted, in that order.
  for (size_t i = plan.insert_from(); i < records.size(); ++i) inserts.push_back(i);
  return run_each(db, sql.insert, inserts, bind_with_change);
}

base::Status write_contents(Database& db, const ContentsPlan& plan) {
  QZ_TRY_VOID(run_each(db, kDeleteContent, plan.deletes, bind_id));
  // Each planned write hands its whole byte span to write_whole_upload_content under that mutation
  // id.
  for (const auto& [id, bytes] : plan.writes) QZ_TRY_VOID(write_whole_upload_content(db, id, bytes->span()));
  return {};
}

}  // namespace

base::Status write_snapshot_plan(Database& db, const SnapshotPlan& plan,
                                 const SnapshotImage& image, const LocalSyncState& state) {
  // The cursor row is written only when the plan flags it, which leaves an unchanged cursor
  // untouched.
  if (plan.write_cursor) {
    QZ_TRY(StatementLease upsert, db.prepare_cached(kUpsertCursor));
    QZ_TRY_VOID(upsert->bind(1, std::string_view(state.cursor)));
    QZ_TRY_VOID(upsert->run());
  }
  QZ_TRY_VOID(run_each(db, kDeleteSpace, plan.spaces.deletes, bind_id));
  // Only ids from insert_from() onward are new. With space_ids [a, b, c] and insert_from() of 2,
  // only c is inserted.
  const std::vector<std::string> new_spaces(
      plan.space_ids.begin() + static_cast<ptrdiff_t>(plan.spaces.insert_from()),
      plan.space_ids.end());
  QZ_TRY_VOID(run_each(db, kInsertSpace, new_spaces, bind_id));
  // Item upserts run before item deletes.
  QZ_TRY_VOID(run_each(db, kUpsertItem, plan.items.upserts, bind_item));
  QZ_TRY_VOID(run_each(db, kDeleteItem, plan.items.deletes, bind_id));
  QZ_TRY_VOID(write_records(db, plan.pending, image.pending, state.pending_mutations,
                            kPendingStatements, bind_pending));
  QZ_TRY_VOID(write_records(db, plan.failed, image.failed, state.failed_mutations, kFailedStatements,
                            bind_failed));
  // Planned content deletes and writes happen before the loop below.
  QZ_TRY_VOID(write_contents(db, plan.contents));
  // A record that left both tables takes the content the engine stored for
  // it along; one moved from the queue to the failed list keeps it.
  for (const auto* deletes : {&plan.pending.deletes, &plan.failed.deletes}) {
    for (const std::string& id : *deletes) QZ_TRY_VOID(drop_unqueued_upload_content(db, id));
  }
  return {};
}

}  // namespace quenzil::store
