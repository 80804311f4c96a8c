/*
 * Tests the history rows: how the two builders fill type, path and result for each kind of change,
 * that single inserts append rows with NULL for absent texts and pass SQLite's error through, and
 * that a batch is kept whole or not at all.
 */
#include "sync-client/src/store/mutation_history.h"
#include "sync-client/src/store/mutation_history_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;

TEST(MutationHistoryEntry, TypeAndPathFollowTheKindOfChange) {
  struct Case {
    PendingMutation mutation;
    const char* type;
    const char* path;
  };
  QueuedUpload upload;
  upload.upload.name = "report.pdf";
  upload.upload.item_id = "item-7";
  // One case per kind of change; the delete case shows the path falls back to the item id, since a
  // delete carries no name.
  const Case cases[] = {
      {upload, "upload", "report.pdf"},
      {CreateFolderInput{"parent", "Photos"}, "create_folder", "Photos"},
      {MoveRequest{"item-1", "parent-2", "renamed.txt", "rev"}, "move", "renamed.txt"},
      {DeleteRequest{"item-9", std::nullopt}, "delete", "item-9"},
  };
  // A fixed clock gives both builders the same time, so whole entries can be compared,
  // applied_at_ms included.
  const base::ManualClock clock(1'700'000'000'777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const PendingMutationRecord record = testkit::pending_record("m-1", c.mutation);
    EXPECT_EQ(applied_history_entry(record, clock),
              (MutationHistoryEntry{"m-1", 1'700'000'000'777, c.type, c.path, "applied", {}}));
    EXPECT_EQ(failed_history_entry(record, "quota exceeded", clock),
              (MutationHistoryEntry{"m-1", 1'700'000'000'777, c.type, c.path, "terminal_failure",
                                    "quota exceeded"}));
  }
}

TEST(InsertMutationHistory, AppendsRowsWithNullsForAbsentTexts) {
  testkit::TempDir dir;
  SyncStore store = testkit::open_test_store(dir);
  // Entries are built in field order: id, time, type, path, result, detail.
  ASSERT_TRUE(insert_mutation_history(store, {"m-1", 5, "delete", "item-9", "applied", {}}));
  ASSERT_TRUE(insert_mutation_history(store, {"m-2", 6, "move", {}, "terminal_failure", "no"}));
  auto session = store.lock();
  // The leading 1 and 2 come from the table's own id column in insertion order, not from the
  // entry.
  EXPECT_THAT(testkit::dump_query(session.db(),
                              "SELECT id, mutation_id, applied_at_ms, mutation_type, item_path,"
                              " result, detail FROM mutation_history ORDER BY id"),
              ElementsAre("1 'm-1' 5 'delete' 'item-9' 'applied' NULL",
                          "2 'm-2' 6 'move' NULL 'terminal_failure' 'no'"));
}

TEST(InsertMutationHistory, ReportsTheSqliteError) {
  testkit::TempDir dir;
  SyncStore store = testkit::open_test_store(dir);
  {
    auto session = store.lock();
    // With the table gone the prepare fails, so the error text comes straight from SQLite with
    // nothing added.
    ASSERT_TRUE(session.db().exec("DROP TABLE mutation_history;"));
  }
  auto inserted = insert_mutation_history(store, {"m-1", 5, "delete", "x", "applied", {}});
  ASSERT_FALSE(inserted);
  EXPECT_EQ(format_error_chain(inserted.error()), "no such table: mutation_history");
}

TEST(InsertMutationHistoryRows, AddsAllInOrderOrNone) {
  testkit::TempDir dir;
  SyncStore store = testkit::open_test_store(dir);
  const std::vector<MutationHistoryEntry> rows{{"m-1", 5, "delete", "item-9", "applied", {}},
                                               {"m-2", 6, "move", {}, "terminal_failure", "no"}};
  ASSERT_TRUE(insert_mutation_history_rows(store, rows));
  // An empty batch succeeds and adds no row, as the following dump confirms.
  ASSERT_TRUE(insert_mutation_history_rows(store, {}));
  const auto dump = [&] {
    auto session = store.lock();
    return testkit::dump_query(session.db(), "SELECT id, mutation_id, result FROM mutation_history ORDER BY id");
  };
  EXPECT_THAT(dump(), ElementsAre("1 'm-1' 'applied'", "2 'm-2' 'terminal_failure'"));

  // The second row of a batch refused: the first is not kept either.
  {
    auto session = store.lock();
    // The trigger refuses only m-4, so m-3 has already been inserted in the same transaction when
    // the batch fails.
    ASSERT_TRUE(session.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON mutation_history"
                                  " WHEN NEW.mutation_id = 'm-4' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto inserted = insert_mutation_history_rows(
      store, std::vector<MutationHistoryEntry>{{"m-3", 7, "delete", "a", "applied", {}},
                                               {"m-4", 8, "delete", "b", "applied", {}}});
  ASSERT_FALSE(inserted);
  EXPECT_EQ(format_error_chain(inserted.error()), "refused");
  // m-3 is gone as well, so the earlier insert in the failed batch was not committed.
  EXPECT_THAT(dump(), ElementsAre("1 'm-1' 'applied'", "2 'm-2' 'terminal_failure'"));
}

}  // namespace
}  // namespace quenzil::store
