/*
 * Tests for the snapshot save functions, each run against a store in a temporary folder from the
 * test kit. Every test edits a LocalSyncState, saves it, then compares a dump of the tables with
 * `expected_rows`, a reference built from the state alone. Row counts come from the connection's
 * total changes taken before and after one save. Other tests make a save fail part way, write from
 * a second connection, or check the file's page counts. Two randomised tests hold the incremental
 * saves to a full rewrite into a second file, then load the result back.
 */
#include "sync-client/src/store/snapshot_save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "sync-client/src/store/failure_kind_words.h"
#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/snapshot_load.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;

// No escaping is done, so the reference only matches texts without quote marks, and the test data
// never uses them.
std::string quoted(const std::string& text) { return "'" + text + "'"; }
// Printed as signed 64-bit, as the table stores it: a value above the int64 maximum would appear
// negative, just as read_items casts it back.
std::string number(uint64_t value) { return std::to_string(static_cast<int64_t>(value)); }
// An absent time is the SQL NULL the dump shows, not 0.
std::string optional_number(const std::optional<uint64_t>& value) {
  return value ? number(*value) : "NULL";
}

// The rows a save of `state` must leave, worked out from the table layout
// alone: the reference the store's saves are held to.
std::vector<std::string> expected_rows(const LocalSyncState& state) {
  // The cursor row always comes first, even for a state whose cursor was never set (see
  // EntryUnderAnotherKeyIsSavedAsAFullSaveWould).
  std::vector<std::string> rows{"'checkpoint' 'cursor' " + quoted(state.cursor)};
  // The space table holds each id once in first-seen order, so {"s1","s2","s1"} is expected as two
  // rows, s1 then s2.
  std::vector<std::string> seen;
  for (const std::string& id : state.selected_space_ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    rows.push_back("'space' " + quoted(id));
  }
  // Items come in map key order and are keyed by the map key, so this reference fits only states
  // whose entries carry their own key as item_id.
  for (const auto& [id, e] : state.items) {
    rows.push_back(fmt::format("'item' {} {} {} {} {} {} {} {} {} {}", quoted(id), quoted(e.path),
                               quoted(e.revision_id), e.deleted ? 1 : 0, e.read_only ? 1 : 0,
                               quoted(std::string(hydration_db_word(e.hydration_status))),
                               number(e.local_size_bytes), number(e.last_accessed_at_ms),
                               number(e.size_bytes), e.updated_at_ms));
  }
  // Queue rows keep vector order; the change text is what pending_mutation_row_json writes, the
  // same text the reader compares against to tell a row as saved.
  for (const auto& r : state.pending_mutations) {
    rows.push_back(fmt::format("'pending' {} {} {} {} {} {} {}", quoted(r.mutation_id),
                               number(r.queued_at_ms), r.attempt_count,
                               optional_number(r.last_attempt_at_ms),
                               optional_number(r.next_attempt_at_ms),
                               r.last_error ? quoted(*r.last_error) : "NULL",
                               quoted(pending_mutation_row_json(r.mutation))));
  }
  // The failure kind is written as its database word, and failed_at_ms is never NULL.
  for (const auto& r : state.failed_mutations) {
    rows.push_back(fmt::format("'failed' {} {} {} {} {} {} {} {}", quoted(r.mutation_id),
                               number(r.queued_at_ms), r.attempt_count,
                               optional_number(r.last_attempt_at_ms), number(r.failed_at_ms),
                               quoted(std::string(failure_kind_db_word(r.failure_kind))),
                               quoted(r.message), quoted(pending_mutation_row_json(r.mutation))));
  }
  // Keyed by change id, so content rows come out sorted by id, after all other rows.
  std::map<std::string, std::string> contents;  // by change id; the queue's first
  // Only records whose change holds its bytes in memory get a content row.
  auto add_contents = [&](const auto& records) {
    for (const auto& r : records) {
      if (const UploadBytes* bytes = pending_mutation_content(r.mutation)) {
        contents.try_emplace(r.mutation_id, testkit::content_line(r.mutation_id, *bytes));
      }
    }
  };
  // Pending is added before failed and try_emplace keeps the first, so for an id in both lists the
  // queue's bytes are expected.
  add_contents(state.pending_mutations);
  add_contents(state.failed_mutations);
  for (auto& [id, line] : contents) rows.push_back(std::move(line));
  return rows;
}

// The session lock is held only for the dump and released on return, before the next save takes
// it.
std::vector<std::string> rows_of(const SyncStore& store) {
  auto session = store.lock();
  return testkit::dump_snapshot_tables(session.db());
}

// Total changes on the store's own connection; the tests take the difference across one save as
// the number of rows it wrote.
int64_t changes_of(const SyncStore& store) {
  auto session = store.lock();
  return session.db().total_changes();
}

class SnapshotSaveTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
};

TEST_F(SnapshotSaveTest, WritesExactlyTheStatesRows) {
  SyncStore store = testkit::open_test_store(dir_);
  const LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_EQ(rows_of(store), expected_rows(state));
}

// The trigger aborts the save's transaction after earlier rows of the same save were written; both
// this connection and a fresh one must then see only `before`.
TEST_F(SnapshotSaveTest, SaveFailingPartWayLeavesThePreviousImage) {
  SyncStore store = testkit::open_test_store(dir_);
  const LocalSyncState before = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, before));
  // Refuses one row of the queue, after the cursor, items and the first
  // queued change of the same save have been written.
  testkit::exec_sql(store,
       "CREATE TRIGGER refuse_boom BEFORE INSERT ON pending_mutations"
       " WHEN NEW.mutation_id = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  LocalSyncState next = before;
  next.cursor = "cursor-43";
  next.items.erase("item-b");
  testkit::put(next, testkit::item("item-c", "c.txt"));
  next.pending_mutations.erase(next.pending_mutations.begin());
  // "fine" comes before "boom", so the failure lands in the middle of the queue's writes.
  next.pending_mutations.push_back(testkit::pending_record("fine", DeleteRequest{"x", std::nullopt}));
  next.pending_mutations.push_back(testkit::pending_record("boom", DeleteRequest{"y", std::nullopt}));
  auto saved = save_snapshot(store, next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(format_error_chain(saved.error()), "refused");
  EXPECT_EQ(rows_of(store), expected_rows(before));
  // A second connection proves the rollback reached the file, not just this connection's view.
  EXPECT_EQ(rows_of(testkit::inspect_test_store(dir_)), expected_rows(before));

  // The store's memory of the tables survived the failure: later saves
  // still leave exactly their state.
  next.pending_mutations.pop_back();
  // With "boom" dropped the same edits succeed, which shows the failed save left the remembered
  // image usable rather than wrong.
  ASSERT_TRUE(save_snapshot(store, next));
  EXPECT_EQ(rows_of(store), expected_rows(next));
  ASSERT_TRUE(save_snapshot(store, before));
  EXPECT_EQ(rows_of(store), expected_rows(before));
}

// A duplicate id reaches the table's UNIQUE constraint; the cursor edit in the same save must not
// land either.
TEST_F(SnapshotSaveTest, RepeatedMutationIdFailsAndWritesNothing) {
  SyncStore store = testkit::open_test_store(dir_);
  const LocalSyncState before = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, before));
  LocalSyncState next = before;
  next.cursor = "moved-on";
  next.pending_mutations.push_back(next.pending_mutations.front());
  auto saved = save_snapshot(store, next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "UNIQUE constraint failed: pending_mutations.mutation_id");
  EXPECT_EQ(rows_of(testkit::inspect_test_store(dir_)), expected_rows(before));
}

// The steps run in order on one state, so each count is relative to the state the previous step
// left.
TEST_F(SnapshotSaveTest, WritesOnlyTheRowsThatChanged) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();
  for (int i = 0; i < 100; ++i) testkit::put(state, testkit::item(fmt::format("bulk-{:03}", i), "p"));
  ASSERT_TRUE(save_snapshot(store, state));

  struct Step {
    const char* name;
    void (*change)(LocalSyncState&);
    int64_t want_rows_written;
  };
  // "nothing" must write 0 rows: an empty plan with an unchanged data version returns before any
  // transaction.
  const Step steps[] = {
      {"nothing", [](LocalSyncState&) {}, 0},
      {"one item", [](LocalSyncState& s) { s.items.at("bulk-050").revision_id = "r2"; }, 1},
      {"one item added", [](LocalSyncState& s) { testkit::put(s, testkit::item("new", "n")); }, 1},
      {"one item removed", [](LocalSyncState& s) { s.items.erase("bulk-001"); }, 1},
      {"cursor", [](LocalSyncState& s) { s.cursor = "c2"; }, 1},
      {"change queued",
       [](LocalSyncState& s) {
         // The two-row steps below each touch two tables: a queue row and its content row, or a
         // pending row removed and a failed row added.
         s.pending_mutations.push_back(testkit::pending_record("m-9", DeleteRequest{"a", {}}));
       },
       1},
      // An upload: its row and its content's.
      {"head of queue pushed",
       [](LocalSyncState& s) { s.pending_mutations.erase(s.pending_mutations.begin()); }, 2},
      {"attempt counted", [](LocalSyncState& s) { s.pending_mutations[0].attempt_count++; }, 1},
      {"given up",
       [](LocalSyncState& s) {
         const PendingMutationRecord& p = s.pending_mutations[0];
         s.failed_mutations.push_back({p.mutation_id, p.queued_at_ms, p.attempt_count, {}, 9,
                                       FailureKind::Terminal, p.mutation, "no"});
         s.pending_mutations.erase(s.pending_mutations.begin());
       },
       2},
      {"space added", [](LocalSyncState& s) { s.selected_space_ids.push_back("space-c"); }, 1},
  };
  // SCOPED_TRACE names the step in any failure message, since all steps share one test.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(state);
    const int64_t before = changes_of(store);
    ASSERT_TRUE(save_snapshot(store, state));
    EXPECT_EQ(changes_of(store) - before, step.want_rows_written);
    EXPECT_EQ(rows_of(store), expected_rows(state));
  }
}

// The store remembers a digest of each saved row, not the row: a change of
// any one field must still tell the entry from its row.
TEST_F(SnapshotSaveTest, AChangeOfAnyOneFieldOfAnItemWritesItsRow) {
  // Twenty bulk items surround the edited entry so a wrong digest would show as extra or missing
  // writes.
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();
  for (int i = 0; i < 20; ++i) testkit::put(state, testkit::item(fmt::format("bulk-{:03}", i), "p"));
  ASSERT_TRUE(save_snapshot(store, state));

  struct Step {
    const char* name;
    void (*change)(LocalItemState&);
  };
  const Step steps[] = {
      {"path", [](LocalItemState& e) { e.path = e.path + "x"; }},
      {"path moved between texts", [](LocalItemState& e) { e.path = "p"; e.revision_id = e.revision_id + "x"; }},
      {"revision", [](LocalItemState& e) { e.revision_id = "r9"; }},
      {"deleted", [](LocalItemState& e) { e.deleted = !e.deleted; }},
      {"read only", [](LocalItemState& e) { e.read_only = !e.read_only; }},
      {"hydration", [](LocalItemState& e) { e.hydration_status = HydrationStatus::Partial; }},
      {"local size", [](LocalItemState& e) { e.local_size_bytes += 1; }},
      {"size", [](LocalItemState& e) { e.size_bytes += 1; }},
      {"last access", [](LocalItemState& e) { e.last_accessed_at_ms += 1; }},
      {"update time", [](LocalItemState& e) { e.updated_at_ms -= 1; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Every step edits bulk-007 cumulatively and must write exactly one row, so each field on its
    // own must change the remembered digest.
    step.change(state.items.at("bulk-007"));
    const int64_t before = changes_of(store);
    ASSERT_TRUE(save_snapshot(store, state));
    EXPECT_EQ(changes_of(store) - before, 1);
    EXPECT_EQ(rows_of(store), expected_rows(state));
  }
}

// Another connection deletes an item, raises attempt counts and adds a stray space behind the
// store's back.
TEST_F(SnapshotSaveTest, WriteByAnotherConnectionIsNoticed) {
  SyncStore store = testkit::open_test_store(dir_);
  const LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, state));
  {
    SyncStore other = testkit::inspect_test_store(dir_);
    testkit::exec_sql(other,
         "DELETE FROM items WHERE item_id = 'item-a';"
         "UPDATE pending_mutations SET attempt_count = 99;"
         "INSERT INTO selected_spaces VALUES ('stray');");
  }
  // The data version now differs from the image's, so the save reads the tables again and must
  // restore every changed row.
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_EQ(rows_of(store), expected_rows(state));
}

int64_t pragma_value(const SyncStore& store, const char* sql) {
  auto session = store.lock();
  const std::vector<std::string> rows = testkit::dump_query(session.db(), sql);
  EXPECT_EQ(rows.size(), 1u) << sql;
  return rows.empty() ? -1 : std::stoll(rows.front());
}

// Saves that only write rows leave the free pages alone; one that removes
// many rows hands their pages back, whichever table they were in.
TEST_F(SnapshotSaveTest, ItemsThatLeaveTheMapGiveTheirPagesBack) {
  // The 256 bounds below match kReclaimFreePages in snapshot_save.cc.
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  state.cursor = "c1";
  ASSERT_TRUE(save_snapshot(store, state));
  const int64_t pages_before = pragma_value(store, "PRAGMA page_count");

  // 4000 items with 400-character paths make the file grow by more than 256 pages, which the first
  // check confirms.
  const std::string long_name(400, 'n');
  for (int i = 0; i < 4000; ++i) {
    testkit::put(state, testkit::item(fmt::format("item-{:05}", i), fmt::format("f{}/{}", i, long_name)));
  }
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_GT(pragma_value(store, "PRAGMA page_count"), pages_before + 256);

  // Every key is named as changed, so the save deletes all 4000 rows through the changed-items
  // path.
  std::set<std::string> removed;
  for (const auto& [id, entry] : state.items) removed.insert(id);
  state.items.clear();
  state.cursor = "c2";
  ASSERT_TRUE(save_snapshot_changed_items(store, state, removed));
  EXPECT_EQ(rows_of(store), expected_rows(state));
  // The deletes free far more than 256 pages; these checks pass only if the save handed them back
  // after committing.
  EXPECT_LT(pragma_value(store, "PRAGMA freelist_count"), 256);
  EXPECT_LE(pragma_value(store, "PRAGMA page_count"), pages_before + 256);
}

// The item row holds deleted = 2 and an unknown hydration word, and the failed row's change text
// has extra spaces; a save would write none of these as they stand.
TEST_F(SnapshotSaveTest, LooseRowsAreRewrittenAsAFullSaveWould) {
  SyncStore store = testkit::open_test_store(dir_);
  testkit::exec_sql(store,
       "INSERT INTO items (item_id, path, revision_id, deleted, read_only, hydration_status)"
       " VALUES ('i1', 'p1', 'r1', 2, 0, 'frozen');"
       "INSERT INTO failed_mutations VALUES ('f1', 1, 0, NULL, 2, 'Terminal', 'x',"
       " ' {\"Delete\" : {\"item_id\":\"a\",\"expected_revision\":null}}');");
  // The load marks these rows as unknown in its image, so saving the loaded state must rewrite
  // them into the reference form.
  auto loaded = load_snapshot(store);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(save_snapshot(store, loaded->state));
  EXPECT_EQ(rows_of(store), expected_rows(loaded->state));
}

TEST_F(SnapshotSaveTest, EntryUnderAnotherKeyIsSavedAsAFullSaveWould) {
  // Rows are keyed by the entry's own id, then rows whose id is not a key
  // of the map are removed: "x" vanishes and row "b" holds the entry of key "b".
  SyncStore store = testkit::open_test_store(dir_);
  // Two keys carry an entry with id "b", and key "k" holds one with id "x".
  LocalSyncState state;
  state.items["a"] = testkit::item("b", "from-key-a");
  state.items["b"] = testkit::item("b", "from-key-b");
  state.items["k"] = testkit::item("x", "from-key-k");
  // A second round with the image now current must leave the same single item row.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(save_snapshot(store, state));
    EXPECT_THAT(rows_of(store), ElementsAre("'checkpoint' 'cursor' ''",
                                            "'item' 'b' 'from-key-b' 'rev-b' 0 0 'hydrated' 0 0 0 0"));
  }
}

// Random edits of the kinds the engine makes; after each, the incremental
// save, a full rewrite into a second file and the reference agree.
TEST_F(SnapshotSaveTest, IncrementalSavesMatchFullRewritesOverRandomChanges) {
  // A fixed seed keeps every run's edits the same, so a failing step can be replayed.
  std::mt19937 random(20240601);
  // pick(n) is uniform over 0 to n-1 and is only called with n above 0.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  SyncStore incremental = testkit::open_test_store(dir_, "incremental.db");
  SyncStore rewritten = testkit::open_test_store(dir_, "rewritten.db");
  LocalSyncState state;
  int serial = 0;
  const std::vector<std::string> spaces = {"s1", "s2", "s3", "s4"};
  for (int step = 0; step < 300; ++step) {
    const int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) {
      // Only 40 ids, so puts, erases and edits often hit the same entries.
      const std::string id = fmt::format("id-{:02}", pick(40));
      switch (pick(10)) {
        case 0: state.cursor = fmt::format("c{}", ++serial); break;
        case 1: {
          state.selected_space_ids.clear();
          // Picks may repeat a space, which exercises the reference's dedupe.
          for (size_t n = pick(5); n > 0; --n) state.selected_space_ids.push_back(spaces[pick(4)]);
          break;
        }
        case 2: testkit::put(state, testkit::item(id, fmt::format("path-{}", ++serial))); break;
        case 3: state.items.erase(id); break;
        case 4:
          if (auto it = state.items.find(id); it != state.items.end()) {
            it->second.hydration_status = static_cast<HydrationStatus>(pick(9));
            it->second.local_size_bytes = pick(1000);
            it->second.deleted = pick(2) == 1;
          }
          break;
        case 5:
          state.pending_mutations.push_back(testkit::pending_record(
              fmt::format("m-{}", ++serial), MoveRequest{id, "p", "n", std::nullopt}));
          break;
        case 6:
          if (!state.pending_mutations.empty()) {
            state.pending_mutations.erase(state.pending_mutations.begin() +
                                          static_cast<ptrdiff_t>(pick(state.pending_mutations.size())));
          }
          break;
        case 7:
          if (!state.pending_mutations.empty()) {
            auto& record = state.pending_mutations[pick(state.pending_mutations.size())];
            record.attempt_count++;
            record.last_error = fmt::format("e{}", ++serial);
            record.next_attempt_at_ms = serial;
          }
          break;
        case 8:
          // Rotating moves the head to the back, a reorder that leaves every record's fields
          // unchanged.
          if (state.pending_mutations.size() > 1) {
            // A change moved to the back of the queue.
            std::rotate(state.pending_mutations.begin(), state.pending_mutations.begin() + 1,
                        state.pending_mutations.end());
          }
          break;
        // Moves the head to the failed list, or when the queue is empty trims the failed list so
        // it cannot only grow.
        case 9:
          if (!state.pending_mutations.empty()) {
            const PendingMutationRecord p = state.pending_mutations.front();
            state.pending_mutations.erase(state.pending_mutations.begin());
            state.failed_mutations.push_back({p.mutation_id, p.queued_at_ms, p.attempt_count,
                                              p.last_attempt_at_ms, 7, FailureKind::Retryable,
                                              p.mutation, "gave up"});
          } else if (!state.failed_mutations.empty()) {
            state.failed_mutations.erase(state.failed_mutations.begin());
          }
          break;
      }
    }
    SCOPED_TRACE(step);
    // The same state goes through the incremental save and a full rewrite; both files must dump
    // exactly as the reference.
    ASSERT_TRUE(save_snapshot(incremental, state));
    ASSERT_TRUE(rewrite_snapshot(rewritten, state));
    const std::vector<std::string> want = expected_rows(state);
    ASSERT_EQ(rows_of(incremental), want);
    ASSERT_EQ(rows_of(rewritten), want);
    // True at steps 49, 99 and so on: six times over 300 steps the incremental store is replaced
    // by a new connection with no image.
    if (step % 50 == 49) {
      // A new connection knows nothing of the tables and must find out.
      incremental = testkit::inspect_test_store(dir_, "incremental.db");
    }
  }
  auto loaded = load_snapshot(testkit::inspect_test_store(dir_, "incremental.db"));
  ASSERT_TRUE(loaded);
  // The loaded state lists each space once in first-seen order, so the expected copy is
  // deduplicated the same way.
  LocalSyncState want = state;
  want.selected_space_ids.clear();
  for (const std::string& id : state.selected_space_ids) {
    if (std::find(want.selected_space_ids.begin(), want.selected_space_ids.end(), id) ==
        want.selected_space_ids.end()) {
      want.selected_space_ids.push_back(id);
    }
  }
  EXPECT_EQ(loaded->state, want);
}

// Only item-b and item-c are named; the cursor and the shortened queue must still be saved, since
// they are compared without any hint.
TEST_F(SnapshotSaveTest, ASaveToldWhichItemsChangedWritesThoseAndTheSmallTables) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, state));

  state.cursor = "cursor-43";
  state.items.erase("item-b");
  testkit::put(state, testkit::item("item-c", "docs/c.txt"));
  state.pending_mutations.pop_back();
  ASSERT_TRUE(save_snapshot_changed_items(store, state, {"item-b", "item-c"}));
  EXPECT_EQ(rows_of(store), expected_rows(state));

  // Keys named but unchanged, or named and absent everywhere, write nothing.
  const int64_t before = changes_of(store);
  // One key names an unchanged entry and one names nothing in the map or the tables: the save must
  // write no row.
  ASSERT_TRUE(save_snapshot_changed_items(store, state, {"item-a", "never-there"}));
  EXPECT_EQ(changes_of(store), before);
}

TEST_F(SnapshotSaveTest, ASaveToldWhichItemsChangedComparesAllAfterAnotherWriter) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();
  ASSERT_TRUE(save_snapshot(store, state));
  // Another connection (a hand edit: no store takes the folder's lock twice)
  // changes an item the caller does not name.
  {
    // Opened directly rather than through a store, so the edit happens without the folder's lock.
    auto other = Database::open(dir_.file("sync_state.db").string(), Database::kStoreOpenFlags,
                                kBusyTimeoutMs);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE items SET path = 'elsewhere' WHERE item_id = 'item-a'"));
  }
  state.cursor = "cursor-44";
  // No keys are named, yet the moved path must be undone: the changed data version makes the save
  // drop the hint and compare every item.
  ASSERT_TRUE(save_snapshot_changed_items(store, state, {}));
  EXPECT_EQ(rows_of(store), expected_rows(state));
}

// A queue of `count` moves, none holding content.
LocalSyncState state_with_queue(size_t count) {
  LocalSyncState state;
  state.cursor = "c1";
  for (size_t i = 0; i < count; ++i) {
    state.pending_mutations.push_back(
        testkit::pending_record(fmt::format("q-{:03}", i), MoveRequest{"item", "p", "n", std::nullopt}));
  }
  return state;
}

// Edits of the queue's ends: taken from the front, added at the end; added
// at the end of the failed list.
QueueEdits told(size_t taken, size_t added, size_t failed_added) {
  QueueEdits edits;
  edits.pending.taken_from_front = taken;
  edits.pending.added_at_end = added;
  edits.failed.added_at_end = failed_added;
  return edits;
}

// Edits of the first `changed` records in place, after `taken` were taken
// from the front.
QueueEdits front_changed(size_t taken, size_t changed) {
  QueueEdits edits = told(taken, 0, 0);
  edits.pending.changed_at_front = changed;
  return edits;
}

// Moves the head to the end of the failed list with its queue bookkeeping, as the engine gives up
// on a change.
void give_up_head(LocalSyncState& state, std::string message) {
  const PendingMutationRecord head = state.pending_mutations.front();
  state.pending_mutations.erase(state.pending_mutations.begin());
  state.failed_mutations.push_back({head.mutation_id, head.queued_at_ms, head.attempt_count, head.last_attempt_at_ms,
                                    9, FailureKind::Terminal, head.mutation, std::move(message)});
}

TEST_F(SnapshotSaveTest, ASaveToldHowTheQueueChangedWritesTheRowsAtItsEnds) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = state_with_queue(50);
  ASSERT_TRUE(save_snapshot(store, state));

  struct Step {
    const char* name;
    void (*change)(LocalSyncState&);
    QueueEdits edits;
    int64_t want_rows_written;
  };
  // The queue starts at 50: head pushed leaves 49, the next head pushed leaves 48, two queued make
  // 50, one given up leaves 49, so the last step deletes 49 rows.
  const Step steps[] = {
      {"nothing", [](LocalSyncState&) {}, {}, 0},
      {"attempt of the head", [](LocalSyncState& s) { s.pending_mutations[0].attempt_count++; }, {}, 1},
      {"head pushed", [](LocalSyncState& s) { s.pending_mutations.erase(s.pending_mutations.begin()); },
       told(1, 0, 0), 1},
      {"attempts of the first three",
       [](LocalSyncState& s) {
         for (size_t i = 0; i < 3; ++i) s.pending_mutations[i].attempt_count++;
       },
       front_changed(0, 3), 3},
      {"head pushed and the next two attempts put back",
       [](LocalSyncState& s) {
         // One delete plus two reverted attempt counts gives the 3 expected writes; the third
         // record told as changed is unchanged and costs nothing.
         s.pending_mutations.erase(s.pending_mutations.begin());
         s.pending_mutations[0].attempt_count--;
         s.pending_mutations[1].attempt_count--;
       },
       front_changed(1, 3), 3},
      {"two queued",
       [](LocalSyncState& s) {
         s.pending_mutations.push_back(testkit::pending_record("new-1", DeleteRequest{"a", {}}));
         s.pending_mutations.push_back(testkit::pending_record("new-2", DeleteRequest{"b", {}}));
       },
       told(0, 2, 0), 2},
      {"head given up and the next one's attempt",
       [](LocalSyncState& s) {
         // Pending row deleted, failed row inserted and the new head's count updated: 3 writes.
         give_up_head(s, "no");
         s.pending_mutations[0].attempt_count++;
       },
       told(1, 0, 1), 3},
      {"whole queue pushed", [](LocalSyncState& s) { s.pending_mutations.clear(); },
       told(49, 0, 0), 49},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(state);
    const int64_t before = changes_of(store);
    ASSERT_TRUE(save_snapshot_changes(store, state, {}, step.edits));
    EXPECT_EQ(changes_of(store) - before, step.want_rows_written);
    EXPECT_EQ(rows_of(store), expected_rows(state));
  }
  // A fresh connection's load must give back exactly the state, queue order and all.
  auto loaded = load_snapshot(testkit::inspect_test_store(dir_));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state, state);
}

TEST_F(SnapshotSaveTest, QueueEditsThatDoNotFitTheTablesAreComparedWhole) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state = testkit::sample_state();  // its first upload keeps its content beside it
  ASSERT_TRUE(save_snapshot(store, state));
  struct Case {
    const char* name;
    void (*change)(LocalSyncState&);
    QueueEdits edits;
  };
  const Case cases[] = {
      // Told the head left, but one in the middle did.
      {"middle removed", [](LocalSyncState& s) { s.pending_mutations.erase(s.pending_mutations.begin() + 1); },
       told(1, 0, 0)},
      // Told of more records than there are.
      {"counts off", [](LocalSyncState& s) { s.pending_mutations.pop_back(); },
       told(2, 2, 0)},
      {"head with its content pushed", [](LocalSyncState& s) { s.pending_mutations.erase(s.pending_mutations.begin()); },
       told(1, 0, 0)},
      {"failed list reordered",
       [](LocalSyncState& s) { std::swap(s.failed_mutations.front(), s.failed_mutations.back()); },
       {}},
  };
  // No row counts here: each case only requires the saved rows to match the reference once the
  // hints are set aside.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(state);
    ASSERT_TRUE(save_snapshot_changes(store, state, {}, c.edits));
    EXPECT_EQ(rows_of(store), expected_rows(state));
  }
}

TEST_F(SnapshotSaveTest, SavesToldHowTheQueueChangedMatchFullRewritesOverRandomChanges) {
  SyncStore told = testkit::open_test_store(dir_, "told.db");
  SyncStore rewritten = testkit::open_test_store(dir_, "rewritten.db");
  std::mt19937 random(37);
  // pick(n) takes the generator's output modulo n and needs n above 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  LocalSyncState state = state_with_queue(20);
  ASSERT_TRUE(save_snapshot(told, state));
  int serial = 0;
  for (int step = 0; step < 200; ++step) {
    // The changes the engine makes at the ends of its lists.
    QueueEdits edits;
    // Zero to three edits a step, so some steps save with no edits at all.
    for (size_t e = pick(4); e > 0; --e) {
      switch (pick(4)) {
        case 0:
          state.pending_mutations.push_back(
              testkit::pending_record(fmt::format("n-{}", ++serial), DeleteRequest{"x", std::nullopt}));
          ++edits.pending.added_at_end;
          break;
        case 1:
          if (state.pending_mutations.empty()) break;
          state.pending_mutations.erase(state.pending_mutations.begin());
          ++edits.pending.taken_from_front;
          break;
        case 2: {
          // The first few changed in place; the edits cover them wherever
          // later edits of the front move them.
          const size_t changed = std::min(state.pending_mutations.size(), pick(4) + 1);
          for (size_t i = 0; i < changed; ++i) {
            state.pending_mutations[i].attempt_count++;
            state.pending_mutations[i].last_error = fmt::format("e{}", ++serial);
          }
          // Several front edits in one step are covered by the largest count, not their sum.
          edits.pending.changed_at_front = std::max(edits.pending.changed_at_front, changed);
          break;
        }
        case 3:
          if (state.pending_mutations.empty()) break;
          give_up_head(state, fmt::format("gave up {}", ++serial));
          ++edits.pending.taken_from_front;
          // A give-up counts on both lists: one taken from the queue's front, one added at the
          // failed list's end.
          ++edits.failed.added_at_end;
          break;
      }
    }
    SCOPED_TRACE(step);
    ASSERT_TRUE(save_snapshot_changes(told, state, {}, edits));
    ASSERT_TRUE(rewrite_snapshot(rewritten, state));
    const std::vector<std::string> want = expected_rows(state);
    ASSERT_EQ(rows_of(told), want);
    ASSERT_EQ(rows_of(rewritten), want);
  }
  // After 200 hinted saves a fresh load must equal the final state.
  auto loaded = load_snapshot(testkit::inspect_test_store(dir_, "told.db"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state, state);
}

}  // namespace
}  // namespace quenzil::store
