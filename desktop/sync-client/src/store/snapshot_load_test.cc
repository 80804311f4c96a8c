/*
 * Tests load_snapshot against real databases in temporary directories: round trips through
 * save_snapshot, the empty-database and cursor-row cases, rows that fail the whole load with a
 * column-specific message, loosely stored values that still load, and undecodable changes that are
 * reported, left untouched and kept by later saves until a record of the same id replaces them.
 */
#include "sync-client/src/store/snapshot_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/snapshot_save.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

class SnapshotLoadTest : public ::testing::Test {
 protected:
  // Loads a fresh database after `sql` has edited it.
  static base::Result<LoadedSnapshot> load_after(const char* sql) {
    // Each call gets its own directory and database, so the table-driven cases never see one
    // another's edits; an empty `sql` loads the new database untouched.
    testkit::TempDir dir;
    SyncStore store = testkit::open_test_store(dir);
    testkit::exec_sql(store, sql);
    return load_snapshot(store);
  }
  LoadedSnapshot load_ok(const SyncStore& store) {
    auto loaded = load_snapshot(store);
    EXPECT_TRUE(loaded) << format_error_chain(loaded.error());
    // On failure the expectation is already recorded, and an empty snapshot is returned so the
    // test can go on to its other checks.
    return loaded ? std::move(*loaded) : LoadedSnapshot{};
  }
  testkit::TempDir dir_;
};

TEST_F(SnapshotLoadTest, NewDatabaseLoadsEmpty) {
  SyncStore store = testkit::open_test_store(dir_);
  LoadedSnapshot loaded = load_ok(store);
  EXPECT_EQ(loaded.state, LocalSyncState{});
  EXPECT_THAT(loaded.unreadable_mutations, IsEmpty());
}

// Saving and loading through separate stores means the load cannot lean on an image kept from the
// save; the state must read back equal.
TEST_F(SnapshotLoadTest, SavedStateLoadsBackThroughANewConnection) {
  const LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(testkit::open_test_store(dir_), state));
  EXPECT_EQ(load_ok(testkit::open_test_store(dir_)).state, state);
}

// The repeat is dropped when saving and the first position kept, so the reloaded list is shorter
// than the one saved.
TEST_F(SnapshotLoadTest, RepeatedSpaceIsStoredOnceAtItsFirstPlace) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  state.selected_space_ids = {"a", "b", "a"};
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_THAT(load_ok(testkit::inspect_test_store(dir_)).state.selected_space_ids,
              ElementsAre("a", "b"));
}

TEST_F(SnapshotLoadTest, EmptyCursorIsStoredAsARow) {
  SyncStore store = testkit::open_test_store(dir_);
  ASSERT_TRUE(save_snapshot(store, LocalSyncState{}));
  auto session = store.lock();
  // A save of the default state writes exactly one row, the cursor with empty text, and nothing
  // into the other snapshot tables.
  EXPECT_THAT(testkit::dump_snapshot_tables(session.db()), ElementsAre("'checkpoint' 'cursor' ''"));
}

TEST_F(SnapshotLoadTest, OnlyAMissingCursorRowMeansNoCursor) {
  struct Case {
    const char* name;
    const char* edit;
    std::string want_error;  // empty: loads with the empty cursor
  };
  // A fresh database has no cursor row and loads with the empty cursor; a cursor stored as a blob
  // and a missing table both fail the load instead of being read as no cursor.
  const Case cases[] = {
      {"no row", "", ""},
      {"blob value", "INSERT INTO sync_checkpoint VALUES ('cursor', x'00');",
       "column 0 (value) holds blob, expected text"},
      {"table gone", "DROP TABLE sync_checkpoint;", "no such table: sync_checkpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_after(c.edit);
    if (c.want_error.empty()) {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->state.cursor, "");
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(format_error_chain(loaded.error()), c.want_error);
    }
  }
}

TEST_F(SnapshotLoadTest, RowThatCannotBeReadFailsTheLoad) {
  struct Case {
    const char* name;
    const char* edit;
    const char* want;
  };
  // Any one badly typed or out-of-range value fails the whole load, naming the column's index and
  // name; attempt counts below zero and at 2^32 are both rejected.
  const Case cases[] = {
      {"text flag", "INSERT INTO items (item_id, path, revision_id, deleted) VALUES ('i', 'p', 'r', 'yes');",
       "column 3 (deleted) holds text, expected integer"},
      {"blob space", "INSERT INTO selected_spaces VALUES (x'01');",
       "column 0 (space_id) holds blob, expected text"},
      {"negative attempts",
       "INSERT INTO pending_mutations (mutation_id, queued_at_ms, attempt_count, mutation_json)"
       " VALUES ('m', 1, -1, '{}');",
       "column 2 (attempt_count) holds -1, out of range for an attempt count"},
      {"too many attempts",
       "INSERT INTO failed_mutations VALUES ('m', 1, 4294967296, NULL, 2, 'terminal', 'x', '{}');",
       "column 2 (attempt_count) holds 4294967296, out of range for an attempt count"},
      {"text time",
       "INSERT INTO pending_mutations (mutation_id, queued_at_ms, mutation_json)"
       " VALUES ('m', 'soon', '{}');",
       "column 1 (queued_at_ms) holds text, expected integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_after(c.edit);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(format_error_chain(loaded.error()), c.want);
  }
}

TEST_F(SnapshotLoadTest, LooseValuesLoadAsTheirMeaning) {
  SyncStore store = testkit::open_test_store(dir_);
  // Values a save would not write that still load: a deleted of 2 and a read_only of -1 read as
  // true, and the status and failure words are mapped as checked below.
  testkit::exec_sql(store,
       "INSERT INTO items (item_id, path, revision_id, deleted, read_only, hydration_status)"
       " VALUES ('i1', 'p1', 'r1', 2, -1, 'frozen'), ('i2', 'p2', 'r2', 0, 0, 'cloud');"
       "INSERT INTO failed_mutations VALUES"
       " ('f1', 1, 0, NULL, 2, 'retryable', 'x', '{\"Delete\":{\"item_id\":\"a\",\"expected_revision\":null}}'),"
       " ('f2', 1, 0, NULL, 2, 'Terminal', 'x', '{\"Delete\":{\"item_id\":\"a\",\"expected_revision\":null}}'),"
       " ('f3', 1, 0, NULL, 2, 'fatal', 'x', '{\"Delete\":{\"item_id\":\"a\",\"expected_revision\":null}}'),"
       " ('f4', 1, 0, NULL, 2, 'terminal', 'x', '{\"Delete\":{\"item_id\":\"a\",\"expected_revision\":null}}');");
  const LocalSyncState state = load_ok(store).state;
  const LocalItemState& i1 = state.items.at("i1");
  EXPECT_TRUE(i1.deleted);
  EXPECT_TRUE(i1.read_only);
  EXPECT_EQ(i1.hydration_status, HydrationStatus::Hydrated);
  EXPECT_EQ(state.items.at("i2").hydration_status, HydrationStatus::Placeholder);
  std::vector<FailureKind> kinds;
  for (const auto& record : state.failed_mutations) kinds.push_back(record.failure_kind);
  // Only the exact lower-case 'terminal' loads as Terminal; 'retryable', the capitalised
  // 'Terminal' and 'fatal' all load as Retryable.
  EXPECT_THAT(kinds, ElementsAre(FailureKind::Retryable, FailureKind::Retryable,
                                 FailureKind::Retryable, FailureKind::Terminal));
}

TEST_F(SnapshotLoadTest, UndecodableChangesAreReportedAndKept) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, state));
  // One pending row gets text that is not JSON and one failed row a change that does not decode,
  // leaving m-1, m-3 and f-2 readable.
  testkit::exec_sql(store,
       "UPDATE pending_mutations SET mutation_json = 'not json' WHERE mutation_id = 'm-2';"
       "UPDATE failed_mutations SET mutation_json = '{\"Rename\":{}}' WHERE mutation_id = 'f-1';");
  std::vector<std::string> rows_before;
  {
    auto session = store.lock();
    rows_before = testkit::dump_snapshot_tables(session.db());
  }

  LoadedSnapshot loaded = load_ok(testkit::inspect_test_store(dir_));
  std::vector<std::string> pending_ids;
  for (const auto& record : loaded.state.pending_mutations) pending_ids.push_back(record.mutation_id);
  EXPECT_THAT(pending_ids, ElementsAre("m-1", "m-3"));
  ASSERT_EQ(loaded.state.failed_mutations.size(), 1u);
  EXPECT_EQ(loaded.state.failed_mutations[0].mutation_id, "f-2");
  // Unreadable changes are reported pending table first, each with its table, its id and a
  // non-empty error.
  ASSERT_EQ(loaded.unreadable_mutations.size(), 2u);
  EXPECT_EQ(loaded.unreadable_mutations[0].table, MutationTable::Pending);
  EXPECT_EQ(loaded.unreadable_mutations[0].mutation_id, "m-2");
  EXPECT_EQ(loaded.unreadable_mutations[1].table, MutationTable::Failed);
  EXPECT_EQ(loaded.unreadable_mutations[1].mutation_id, "f-1");
  EXPECT_FALSE(loaded.unreadable_mutations[1].error.message().empty());
  {
    // Loading reported them and changed nothing in the tables.
    auto session = store.lock();
    EXPECT_EQ(testkit::dump_snapshot_tables(session.db()), rows_before);
  }

  // Saving the loaded state (and a change beside it) keeps both rows.
  SyncStore reopened = testkit::inspect_test_store(dir_);
  LoadedSnapshot again = load_ok(reopened);
  // The change is m-1 taken off the front, the way a push leaves the queue; the save deletes only
  // that row.
  again.state.pending_mutations.erase(again.state.pending_mutations.begin());
  ASSERT_TRUE(save_snapshot(reopened, again.state));
  LoadedSnapshot after = load_ok(testkit::inspect_test_store(dir_));
  EXPECT_THAT(after.unreadable_mutations,
              ElementsAre(Field(&UnreadableMutation::mutation_id, "m-2"),
                          Field(&UnreadableMutation::mutation_id, "f-1")));
  // The reloaded state equals the saved one, so the unreadable rows never enter it.
  EXPECT_EQ(after.state, again.state);

  // A record with the same id replaces the unreadable row.
  again.state.pending_mutations.push_back(
      testkit::pending_record("m-2", DeleteRequest{"item-b", std::nullopt}));
  // The new record carries m-2, the unreadable row's id, so this save puts it in that row's place
  // and f-1 is the only change still reported.
  ASSERT_TRUE(save_snapshot(reopened, again.state));
  after = load_ok(testkit::inspect_test_store(dir_));
  EXPECT_THAT(after.unreadable_mutations,
              ElementsAre(Field(&UnreadableMutation::mutation_id, "f-1")));
  EXPECT_EQ(after.state, again.state);
}

}  // namespace
}  // namespace quenzil::store
