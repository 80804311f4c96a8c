// What the store's tests share: a store in a temporary folder, a varied
// sample state, and a dump of the snapshot tables as plain lines to compare
// saves by.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit {

inline store::PendingMutationRecord pending_record(std::string id,
                                                   store::PendingMutation mutation) {
  store::PendingMutationRecord record;
  record.mutation_id = std::move(id);
  record.queued_at_ms = 1'700'000'000'000;
  record.mutation = std::move(mutation);
  return record;
}

inline store::FailedMutationRecord failed_record(std::string id, store::FailureKind kind,
                                                 std::string message) {
  store::FailedMutationRecord record;
  record.mutation_id = std::move(id);
  record.queued_at_ms = 1'700'000'000'000;
  record.attempt_count = 5;
  record.last_attempt_at_ms = 1'700'000'000'500;
  record.failed_at_ms = 1'700'000'001'000;
  record.failure_kind = kind;
  record.message = std::move(message);
  record.mutation = store::DeleteRequest{"gone-item", "rev-9"};
  return record;
}

inline store::LocalItemState item(std::string id, std::string path) {
  store::LocalItemState entry;
  entry.item_id = std::move(id);
  entry.path = std::move(path);
  entry.revision_id = "rev-" + entry.item_id;
  return entry;
}

inline void put(store::LocalSyncState& state, store::LocalItemState entry) {
  std::string key = entry.item_id;
  state.items.insert_or_assign(std::move(key), std::move(entry));
}

// Every field set away from its default somewhere, all four kinds of change,
// unsigned values past the signed range.
inline store::LocalSyncState sample_state() {
  store::LocalSyncState state;
  state.cursor = "cursor-42";
  state.selected_space_ids = {"space-b", "space-a"};
  store::LocalItemState a = item("item-a", "docs/a.txt");
  a.deleted = true;
  a.read_only = true;
  a.hydration_status = store::HydrationStatus::Pinned;
  a.local_size_bytes = 18'446'744'073'709'551'615ull;
  a.size_bytes = 4096;
  a.last_accessed_at_ms = 1'700'000'000'123;
  a.updated_at_ms = -5;
  put(state, a);
  put(state, item("item-b", "docs/b.txt"));
  store::QueuedUpload upload;
  upload.upload = {std::nullopt, "parent-1", "new.txt", "rev-1", "text/plain"};
  upload.bytes = {0, 1, 2, 255};
  upload.chunk_size = 1 << 20;
  store::PendingMutationRecord first = pending_record("m-1", upload);
  first.attempt_count = 3;
  first.last_attempt_at_ms = 1'700'000'000'900;
  first.next_attempt_at_ms = 1'700'000'002'000;
  first.last_error = "unavailable";
  state.pending_mutations.push_back(first);
  state.pending_mutations.push_back(
      pending_record("m-2", store::CreateFolderInput{"parent-1", "Folder"}));
  state.pending_mutations.push_back(
      pending_record("m-3", store::MoveRequest{"item-b", "parent-2", "b2.txt", std::nullopt}));
  state.failed_mutations.push_back(
      failed_record("f-1", store::FailureKind::Terminal, "not allowed"));
  state.failed_mutations.push_back(
      failed_record("f-2", store::FailureKind::Retryable, "timed out"));
  return state;
}

// A store at `dir`/sync_state.db; fails the test when it cannot open.
inline store::SyncStore open_test_store(const TempDir& dir,
                                        const std::string& name = "sync_state.db") {
  auto opened = store::open_store(dir.file(name), base::posix_file_system());
  if (!opened) {
    ADD_FAILURE() << base::format_error_chain(opened.error());
    std::abort();
  }
  return std::move(*opened);
}

// Another connection to the database at `db_path` that takes no folder lock,
// as a reader or a hand edit beside an open store would be: what a later
// open finds, looked at while the store under test is still open.
inline base::Result<store::SyncStore> inspect_store(const std::filesystem::path& db_path) {
  QZ_TRY(store::Database connection,
         store::Database::open(db_path.string(), store::Database::kStoreOpenFlags,
                               store::kBusyTimeoutMs));
  return store::SyncStore(std::move(connection));
}

// inspect_store of `dir`/`name`; fails the test when it cannot open.
inline store::SyncStore inspect_test_store(const TempDir& dir,
                                           const std::string& name = "sync_state.db") {
  auto inspected = inspect_store(dir.file(name));
  if (!inspected) {
    ADD_FAILURE() << base::format_error_chain(inspected.error());
    std::abort();
  }
  return std::move(*inspected);
}

// Runs `sql` on the store's connection, as a hand edit of the file would.
inline void exec_sql(const store::SyncStore& store, const char* sql) {
  auto session = store.lock();
  ASSERT_TRUE(session.db().exec(sql)) << session.db().last_error().message();
}

inline std::string dump_value(const store::Statement& row, int column) {
  if (row.is_null(column)) return "NULL";
  if (auto number = row.column_int64(column)) return std::to_string(*number);
  if (auto text = row.column_text(column)) return "'" + *text + "'";
  return "?";
}

// Every row of `sql`, its values joined by spaces.
inline std::vector<std::string> dump_query(store::Database& db, const char* sql) {
  std::vector<std::string> lines;
  auto query = db.prepare(sql);
  EXPECT_TRUE(query) << query.error().message();
  if (!query) return lines;
  while (query->step().value_or(false)) {
    std::string line;
    for (int column = 0; column < query->column_count(); ++column) {
      if (column > 0) line += " ";
      line += dump_value(*query, column);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The line dump_snapshot_tables shows for the content `bytes` of the change
// `id`: 'content', the id, and the bytes in upper-case hexadecimal.
inline std::string content_line(std::string_view id, const store::UploadBytes& bytes) {
  std::string text = fmt::format("'content' '{}' '", id);
  for (const uint8_t b : bytes) text += fmt::format("{:02X}", b);
  return text + "'";
}

// The snapshot tables' rows, in the order a load reads them, one line each;
// rowids are left out, their order is kept. Queued uploads' contents come
// last, by change id, their pieces joined (content_line).
inline std::vector<std::string> dump_snapshot_tables(store::Database& db) {
  const std::string queries[] = {
      "SELECT 'checkpoint', * FROM sync_checkpoint ORDER BY key",
      "SELECT 'space', * FROM selected_spaces ORDER BY rowid",
      "SELECT 'item', * FROM items ORDER BY item_id",
      "SELECT 'pending', * FROM pending_mutations ORDER BY rowid",
      "SELECT 'failed', * FROM failed_mutations ORDER BY rowid",
      "SELECT 'content', mutation_id, group_concat(hex(data), '') FROM"
      " (SELECT * FROM queued_content_pieces ORDER BY mutation_id, byte_offset)"
      " GROUP BY mutation_id ORDER BY mutation_id",
  };
  std::vector<std::string> lines;
  for (const std::string& sql : queries) {
    for (std::string& line : dump_query(db, sql.c_str())) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quenzil::testkit
