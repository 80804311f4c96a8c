#include "sync-client/src/store/schema.h"

#include "sync-client/src/store/transaction.h"

namespace quenzil::store {
namespace {

constexpr const char* kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "            version INTEGER PRIMARY KEY\n"
    "        );";

constexpr const char* kBatch1 =
    "\n"
    "CREATE TABLE IF NOT EXISTS sync_checkpoint (\n"
    "    key   TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS selected_spaces (\n"
    "    space_id TEXT PRIMARY KEY\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS items (\n"
    "    item_id     TEXT PRIMARY KEY,\n"
    "    path        TEXT NOT NULL,\n"
    "    revision_id TEXT NOT NULL,\n"
    "    deleted     INTEGER NOT NULL DEFAULT 0,\n"
    "    read_only   INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_items_path ON items(path);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS pending_mutations (\n"
    "    mutation_id        TEXT PRIMARY KEY,\n"
    "    queued_at_ms       INTEGER NOT NULL,\n"
    "    attempt_count      INTEGER NOT NULL DEFAULT 0,\n"
    "    last_attempt_at_ms INTEGER,\n"
    "    next_attempt_at_ms INTEGER,\n"
    "    last_error         TEXT,\n"
    "    mutation_json      TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS failed_mutations (\n"
    "    mutation_id        TEXT PRIMARY KEY,\n"
    "    queued_at_ms       INTEGER NOT NULL,\n"
    "    attempt_count      INTEGER NOT NULL DEFAULT 0,\n"
    "    last_attempt_at_ms INTEGER,\n"
    "    failed_at_ms       INTEGER NOT NULL,\n"
    "    failure_kind       TEXT NOT NULL,\n"
    "    message            TEXT NOT NULL,\n"
    "    mutation_json      TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS mutation_history (\n"
    "    id              INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    mutation_id     TEXT    NOT NULL,\n"
    "    applied_at_ms   INTEGER NOT NULL,\n"
    "    mutation_type   TEXT    NOT NULL,\n"
    "    item_path       TEXT,\n"
    "    result          TEXT    NOT NULL,\n"
    "    detail          TEXT\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_mutation_history_time\n"
    "    ON mutation_history(applied_at_ms DESC);\n";

constexpr const char* kBatch2 =
    "\n"
    "ALTER TABLE items ADD COLUMN hydration_status   TEXT    NOT NULL DEFAULT 'hydrated';\n"
    "ALTER TABLE items ADD COLUMN local_size_bytes   INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE items ADD COLUMN last_accessed_at_ms INTEGER NOT NULL DEFAULT 0;\n";

constexpr const char* kBatch3 =
    "\n"
    "CREATE TABLE IF NOT EXISTS hydration_history (\n"
    "    id            INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    item_id       TEXT    NOT NULL,\n"
    "    at_ms         INTEGER NOT NULL,\n"
    "    from_status   TEXT    NOT NULL,\n"
    "    to_status     TEXT    NOT NULL,\n"
    "    bytes         INTEGER NOT NULL DEFAULT 0,\n"
    "    reason        TEXT\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_hydration_history_item_time\n"
    "    ON hydration_history(item_id, at_ms DESC);\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_hydration_history_time\n"
    "    ON hydration_history(at_ms DESC);\n";

constexpr const char* kBatch4 =
    "\nALTER TABLE items ADD COLUMN size_bytes INTEGER NOT NULL DEFAULT 0;\n";

constexpr const char* kBatch5 =
    "\nALTER TABLE items ADD COLUMN updated_at_ms INTEGER NOT NULL DEFAULT 0;\n";

// A queued upload's content as bytes, in a table of its own keyed by the
// change's id: the change's text leaves it out (pending_mutation_row_json),
// a change that moves from the queue to the failed list keeps it, and
// updating a queue row's bookkeeping (each attempt does) does not rewrite
// it. Rows of older versions keep the content in their text.
constexpr const char* kBatch6 =
    "\n"
    "CREATE TABLE IF NOT EXISTS queued_content (\n"
    "    mutation_id TEXT PRIMARY KEY,\n"
    "    content     BLOB NOT NULL\n"
    ");\n";

// A queued upload's content in pieces of at most 524,288 bytes, keyed by the
// change's id and the piece's offset: a queued file is written piece by piece
// as it is read and pushed a piece at a time, so none is held in memory
// whole, and a file larger than SQLite's limit on one value fits. The one
// value of each row of queued_content is cut into pieces here, and that table
// goes.
constexpr const char* kBatch7 =
    "\n"
    "CREATE TABLE IF NOT EXISTS queued_content_pieces (\n"
    "    mutation_id TEXT    NOT NULL,\n"
    "    byte_offset INTEGER NOT NULL,\n"
    "    data        BLOB    NOT NULL,\n"
    "    PRIMARY KEY (mutation_id, byte_offset)\n"
    ");\n"
    "\n"
    "WITH RECURSIVE piece (mutation_id, byte_offset, size) AS (\n"
    "    SELECT mutation_id, 0, length(content) FROM queued_content\n"
    "    UNION ALL\n"
    "    SELECT mutation_id, byte_offset + 524288, size FROM piece\n"
    "    WHERE byte_offset + 524288 < size\n"
    ")\n"
    "INSERT INTO queued_content_pieces (mutation_id, byte_offset, data)\n"
    "SELECT piece.mutation_id, piece.byte_offset,\n"
    "       coalesce(substr(queued_content.content, piece.byte_offset + 1, 524288), x'')\n"
    "FROM piece JOIN queued_content USING (mutation_id);\n"
    "\n"
    "DROP TABLE queued_content;\n";

constexpr MigrationStep kSteps[] = {
    {1, kBatch1, "INSERT OR REPLACE INTO schema_version (version) VALUES (1)"},
    {2, kBatch2, "INSERT OR REPLACE INTO schema_version (version) VALUES (2)"},
    {3, kBatch3, "INSERT OR REPLACE INTO schema_version (version) VALUES (3)"},
    {4, kBatch4, "INSERT OR REPLACE INTO schema_version (version) VALUES (4)"},
    {5, kBatch5, "INSERT OR REPLACE INTO schema_version (version) VALUES (5)"},
    {6, kBatch6, "INSERT OR REPLACE INTO schema_version (version) VALUES (6)"},
    {7, kBatch7, "INSERT OR REPLACE INTO schema_version (version) VALUES (7)"},
};

base::Status run_step(Database& db, const MigrationStep& step) {
  QZ_TRY(Transaction transaction, Transaction::begin(db));
  QZ_TRY_VOID(db.exec(step.batch));
  QZ_TRY_VOID(db.run(step.version_statement));
  return transaction.commit();
}

}  // namespace

std::span<const MigrationStep> migration_steps() { return kSteps; }

base::Result<int64_t> read_schema_version(Database& db) {
  QZ_TRY(Statement query, db.prepare("SELECT MAX(version) FROM schema_version"));
  QZ_TRY(const bool row, query.step());
  if (!row || query.is_null(0)) return int64_t{0};
  return query.column_int64(0);
}

base::Result<std::optional<int64_t>> newer_schema_version(Database& db) {
  QZ_TRY(Statement table, db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"));
  QZ_TRY(const bool exists, table.step());
  if (!exists) return std::nullopt;
  QZ_TRY(const int64_t found, read_schema_version(db));
  if (found <= kSchemaVersion) return std::nullopt;
  return found;
}

base::Status migrate_schema(Database& db) {
  QZ_TRY_VOID(db.exec(kCreateVersionTable));
  QZ_TRY(const int64_t current, read_schema_version(db));
  // The version is read once: a database at version 2 runs steps 3 to 7 here.
  for (const MigrationStep& step : kSteps) {
    if (current < step.version) QZ_TRY_VOID(run_step(db, step));
  }
  return {};
}

}  // namespace quenzil::store
