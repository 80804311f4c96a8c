/*
 * Tests SyncEngine end to end: opening a SQLite store, importing a legacy JSON state file once,
 * saving after each kind of change, the queue lookups, hydration history, the order of deleted
 * items from the feed, and SharedEngine locking. The EngineTest fixture supplies the engine
 * builders, the config, the clock, the temp directory and the server. Most tests change an engine
 * and then read the database back, either through a separate store handle (stored_state) or with
 * raw SQL (sql_column). A raw read shows only what was saved, so a change the engine kept only in
 * memory fails the comparison.
 */
#include "sync-client/src/engine/sync_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state_json.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/snapshot_save.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/fs/fault_injecting_file_system.h"

namespace quenzil::engine {
namespace {

using testkit::EngineTest;
using testkit::FsCall;
using testkit::kTestNowMs;

namespace fs = std::filesystem;
using store::HydrationStatus;
using store::LocalItemState;
using store::LocalSyncState;
using ::testing::ElementsAre;

// Builds an entry whose revision is derived from its id, e.g. item("a", "S/a") gets revision
// "rev-a". Other fields keep their defaults, so tests set hydration and sizes themselves.
LocalItemState item(std::string id, std::string path) {
  LocalItemState entry;
  entry.item_id = std::move(id);
  entry.path = std::move(path);
  entry.revision_id = "rev-" + entry.item_id;
  return entry;
}

void put(LocalSyncState& state, LocalItemState entry) {
  // The key is copied before the entry is moved into the map. insert_or_assign replaces an entry
  // with the same id, which PinningAndUnpinning relies on when it reuses "i" for each case.
  std::string key = entry.item_id;
  state.items.insert_or_assign(std::move(key), std::move(entry));
}

LocalSyncState stored_state(const fs::path& db) {
  // Opens its own inspection handle instead of asking the engine, so the result is exactly what
  // reached disk.
  auto store = testkit::inspect_store(db);
  EXPECT_TRUE(store) << base::format_error_chain(store.error());
  auto loaded = store::load_snapshot(*store);
  EXPECT_TRUE(loaded) << base::format_error_chain(loaded.error());
  return loaded->state;
}

void store_state(const fs::path& db, const LocalSyncState& state) {
  // Seeds a database before any engine opens it. An ASSERT failure here returns only from this
  // helper, and the calling test still fails.
  auto store = store::open_store(db, base::posix_file_system());
  ASSERT_TRUE(store) << base::format_error_chain(store.error());
  ASSERT_TRUE(store::save_snapshot(*store, state));
}

// Runs one statement on the database file directly; the first column of each row.
std::vector<std::string> sql_column(const fs::path& db, const std::string& sql) {
  // Bypasses the store. It is used both to read tables and to damage or edit them (DROP TABLE,
  // UPDATE), so statements with no rows return an empty vector. A NULL column comes back as
  // "<null>".
  sqlite3* handle = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  // The null check means a failed prepare yields empty output rather than a step on a null
  // statement. The loop stops at the first result that is not a row, whether done or an error.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return out;
}

// Writes the JSON form of a state at the legacy path, the format the engine imports on start.
void write_legacy(const fs::path& path, const LocalSyncState& state) {
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), path,
                                          store::local_sync_state_to_json(state)));
}

// Has a cursor, a selected space and two items, so equality checks cover every part an import must
// carry over.
LocalSyncState legacy_sample() {
  LocalSyncState state;
  state.cursor = "legacy-cursor";
  state.selected_space_ids = {"space-1"};
  put(state, item("legacy-a", "Team/a.txt"));
  put(state, item("legacy-b", "Team/b.txt"));
  return state;
}

using SyncEngineTest = EngineTest;

// The server path "/S/a" is saved as "S/a", so the leading slash is stripped before the entry is
// stored. The fresh engine has a store but no state file path.
TEST_F(SyncEngineTest, MainEngineOnAFreshDatabaseStartsEmptyAndSavesIntoIt) {
  SyncEngine engine = main_engine();
  EXPECT_EQ(engine.state(), LocalSyncState{});
  EXPECT_TRUE(engine.store().has_value());
  EXPECT_FALSE(engine.state_path().has_value());
  protocol::SyncItem server_item;
  server_item.item_id = "i1";
  server_item.path = "/S/a";
  ASSERT_TRUE(engine.record_server_item(server_item));
  EXPECT_EQ(stored_state(db_path()).items.at("i1").path, "S/a");
}

// The open succeeds but the load fails. The assertions after that show that construction did not
// replace the saved rows or the checkpoint cursor with an empty state.
TEST_F(SyncEngineTest, ALoadErrorFailsConstructionAndLeavesTheStoredStateAlone) {
  LocalSyncState saved;
  saved.cursor = "c-9";
  put(saved, item("kept", "S/kept.txt"));
  store_state(db_path(), saved);
  // A table the load needs is gone: the load fails after the open succeeded.
  sql_column(db_path(), "DROP TABLE selected_spaces");

  // Connects with the fixture's config, the database path, the legacy file path, the test clock
  // and a file system.
  auto engine = SyncEngine::connect_with_store(config(), db_path(), legacy_path(), clock_, base::posix_file_system());
  ASSERT_FALSE(engine);
  EXPECT_THAT(sql_column(db_path(), "SELECT item_id FROM items"), ElementsAre("kept"));
  EXPECT_THAT(sql_column(db_path(), "SELECT value FROM sync_checkpoint WHERE key = 'cursor'"),
              ElementsAre("c-9"));
}

TEST_F(SyncEngineTest, AnUnopenableDatabaseFailsConstruction) {
  // A directory at the database path makes the open itself fail, before any load.
  fs::create_directories(db_path());  // a folder where the file should be
  EXPECT_FALSE(SyncEngine::connect_with_store(config(), db_path(), legacy_path(), clock_, base::posix_file_system()));
}

// After a successful import the database holds the state and the file is renamed with the suffix
// ".imported". A new file at the legacy path later is left unread and in place, because the
// database is no longer empty.
TEST_F(SyncEngineTest, TheLegacyFileIsImportedIntoAnEmptyDatabaseOnceAndRenamed) {
  write_legacy(legacy_path(), legacy_sample());
  {
    SyncEngine engine = main_engine();
    EXPECT_EQ(engine.state(), legacy_sample());
  }
  EXPECT_EQ(stored_state(db_path()), legacy_sample());
  EXPECT_FALSE(fs::exists(legacy_path()));
  EXPECT_TRUE(fs::exists(dir_.file("sync_state.json.imported")));

  // A file that shows up again later is not read over the stored state.
  LocalSyncState other;
  put(other, item("other", "X/o.txt"));
  write_legacy(legacy_path(), other);
  SyncEngine again = main_engine();
  EXPECT_EQ(again.state(), legacy_sample());
  EXPECT_TRUE(fs::exists(legacy_path()));
}

TEST_F(SyncEngineTest, ADatabaseWithStateButNoCursorIsNotOverwrittenByTheLegacyFile) {
  // A store with only a pending mutation and no cursor still counts as holding state. The legacy
  // file is neither imported over it nor renamed.
  LocalSyncState queued;
  store::PendingMutationRecord record;
  record.mutation_id = "m-1";
  record.queued_at_ms = 5;
  record.mutation = store::CreateFolderInput{.parent_item_id = "p", .name = "New"};
  queued.pending_mutations.push_back(record);
  store_state(db_path(), queued);
  write_legacy(legacy_path(), legacy_sample());

  SyncEngine engine = main_engine();
  EXPECT_EQ(engine.state(), queued);
  EXPECT_EQ(stored_state(db_path()), queued);
  EXPECT_TRUE(fs::exists(legacy_path()));
}

TEST_F(SyncEngineTest, AnUndecodableLegacyFileIsPassedOverAndKept) {
  // A decode failure is not fatal: the engine starts empty and the file stays, unlike the read
  // failures below.
  std::ofstream(legacy_path()) << "{ not json";
  SyncEngine engine = main_engine();
  EXPECT_EQ(engine.state(), LocalSyncState{});
  EXPECT_TRUE(fs::exists(legacy_path()));
}

// Each of six cases (open or read, times three errno values) must fail construction with the full
// error chain shown. The file's bytes and the empty store must be left unchanged, so a later start
// can still import the file whole.
TEST_F(SyncEngineTest, AnUnreadableLegacyFileFailsConstructionAndWaitsForTheNextStart) {
  write_legacy(legacy_path(), legacy_sample());
  const std::string bytes = base::read_whole_file(base::posix_file_system(), legacy_path()).value();
  for (FsCall call : {FsCall::kOpen, FsCall::kRead}) {
    for (int error : {EACCES, ENOSPC, EIO}) {
      const std::string verb = call == FsCall::kOpen ? "open" : "read";
      SCOPED_TRACE(verb + ": " + std::strerror(error));
      // A new fault-injecting wrapper for each case, so a fault set for one case does not carry
      // into the next.
      testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
      faulty.fail_call(call, 1, error);
      auto engine =
          SyncEngine::connect_with_store(config(), db_path(), legacy_path(), clock_, faulty);
      ASSERT_FALSE(engine);
      EXPECT_EQ(base::format_error_chain(engine.error()),
                "failed to import the state file " + legacy_path().string() + ": failed to " +
                    verb + " " + legacy_path().string() + ": " + std::strerror(error));
      EXPECT_EQ(base::read_whole_file(base::posix_file_system(), legacy_path()).value(), bytes);
      EXPECT_EQ(stored_state(db_path()), LocalSyncState{});
    }
  }
  // Once it can be read, the file is imported whole.
  EXPECT_EQ(main_engine().state(), legacy_sample());
  EXPECT_EQ(stored_state(db_path()), legacy_sample());
}

// Resetting the server leaves nothing listening. The missing database file shows that the server
// is checked before the store is opened or created.
TEST_F(SyncEngineTest, ConstructionFailsWhenTheServerCannotBeReached) {
  SyncEngineConfig unreachable = config();
  server_.reset();  // nothing listens on that port any more
  EXPECT_FALSE(SyncEngine::connect_with_store(unreachable, db_path(), legacy_path(), clock_, base::posix_file_system()));
  EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(SyncEngineTest, PersistWithoutStoreOrPathWritesNothing) {
  // The memory engine has neither a store nor a state file. Persisting succeeds and the temp
  // directory stays empty.
  SyncEngine engine = memory_engine();
  put(engine.mutable_state(), item("a", "S/a"));
  EXPECT_TRUE(engine.persist_state());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 0);
}

TEST_F(SyncEngineTest, AStateFileEngineReadsAndRewritesItsFile) {
  // The path sits in directories that do not exist yet. A missing file loads as an empty state,
  // and the save must create the folders.
  const fs::path path = dir_.file("nested/folder/state.json");
  {
    SyncEngine engine = file_engine(path);  // missing file: empty state
    EXPECT_EQ(engine.state(), LocalSyncState{});
    engine.mutable_state() = legacy_sample();
    ASSERT_TRUE(engine.persist_state());
  }
  auto text = base::read_whole_file(base::posix_file_system(), path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, store::local_sync_state_to_json(legacy_sample()));
  // The file holds exactly local_sync_state_to_json of the state, and a new file engine reads it
  // back unchanged.
  EXPECT_EQ(file_engine(path).state(), legacy_sample());
}

TEST_F(SyncEngineTest, LoadingAStateFile) {
  // A missing file is an empty state. A whitespace-only file is a decode error that carries an
  // underlying cause.
  EXPECT_EQ(load_local_sync_state(dir_.file("absent.json"), base::posix_file_system()).value(), LocalSyncState{});
  std::ofstream(dir_.file("blank.json")) << "  \n ";
  auto blank = load_local_sync_state(dir_.file("blank.json"), base::posix_file_system());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "failed to decode local sync state");
  ASSERT_NE(blank.error().cause(), nullptr);
}

// Server fields overwrite the entry. "//S/new.txt" becomes "S/new.txt" (every leading slash
// removed), the negative size -5 becomes 0, and the ISO time is converted to epoch milliseconds,
// 1709280000000. Hydration status, local size and last access are kept, and the merged entry is
// saved.
TEST_F(SyncEngineTest, RecordServerItemTakesServerFieldsAndKeepsLocalOnes) {
  SyncEngine engine = main_engine();
  LocalItemState pinned = item("i1", "S/old.txt");
  pinned.hydration_status = HydrationStatus::Pinned;
  pinned.local_size_bytes = 1200;
  pinned.last_accessed_at_ms = 77;
  put(engine.mutable_state(), pinned);

  protocol::SyncItem server_item;
  server_item.item_id = "i1";
  server_item.path = "//S/new.txt";
  server_item.revision_id = "r2";
  server_item.size_bytes = -5;
  server_item.read_only = true;
  server_item.updated_at = "2024-03-01T08:00:00Z";
  ASSERT_TRUE(engine.record_server_item(server_item));
  const LocalItemState& entry = engine.state().items.at("i1");
  EXPECT_EQ(entry.path, "S/new.txt");
  EXPECT_EQ(entry.revision_id, "r2");
  EXPECT_EQ(entry.size_bytes, 0u);
  EXPECT_TRUE(entry.read_only);
  EXPECT_EQ(entry.updated_at_ms, 1709280000000);
  EXPECT_EQ(entry.hydration_status, HydrationStatus::Pinned);
  EXPECT_EQ(entry.local_size_bytes, 1200u);
  EXPECT_EQ(entry.last_accessed_at_ms, 77u);
  EXPECT_EQ(stored_state(db_path()).items.at("i1"), entry);
}

// Each record gets a new 36-character id, takes queued_at_ms from the clock at the time of its
// call (kTestNowMs, then kTestNowMs + 10), starts with attempt_count 0 and is appended at the
// back. The queue is saved after each call.
TEST_F(SyncEngineTest, EnqueueAppendsFreshRecordsInCallOrderAndSaves) {
  SyncEngine engine = main_engine();
  const store::PendingMutation change = store::DeleteRequest{.item_id = "x", .expected_revision = std::nullopt};
  auto first = engine.enqueue_mutation(change);
  clock_.advance(10);
  auto second = engine.enqueue_mutation(change);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->mutation_id, second->mutation_id);
  EXPECT_EQ(first->mutation_id.size(), 36u);
  EXPECT_EQ(first->queued_at_ms, kTestNowMs);
  EXPECT_EQ(second->queued_at_ms, kTestNowMs + 10);
  EXPECT_EQ(second->attempt_count, 0u);
  ASSERT_EQ(engine.state().pending_mutations.size(), 2u);
  EXPECT_EQ(engine.state().pending_mutations.back(), *second);
  EXPECT_EQ(stored_state(db_path()).pending_mutations, engine.state().pending_mutations);
}

TEST_F(SyncEngineTest, EnqueueThatCannotBeSavedIsNotQueuedSoARetryQueuesOnce) {
  // The failing engine's save fails until the file "not-a-folder" is removed. A failed enqueue
  // must leave the queue as it was, or the retry would queue the change twice.
  SyncEngine engine = failing_engine();
  const store::PendingMutation change = store::CreateFolderInput{.parent_item_id = "p", .name = "n"};
  auto failed = engine.enqueue_mutation(change);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(engine.state().pending_mutations.empty());

  fs::remove(dir_.file("not-a-folder"));  // the next save can succeed
  auto retried = engine.enqueue_mutation(change);
  ASSERT_TRUE(retried) << base::format_error_chain(retried.error());
  ASSERT_EQ(engine.state().pending_mutations.size(), 1u);
  EXPECT_EQ(engine.state().pending_mutations[0].mutation, change);
}

// The first queued upload to each target, found by a scan of the queue.
std::optional<std::string> scanned_upload_to(const SyncEngine& engine, const std::string& parent,
                                             const std::string& name) {
  // Reference model for queued_upload_to: a linear scan that returns the id of the first upload in
  // queue order whose parent and name both match.
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
    if (upload != nullptr && upload->upload.parent_item_id == parent && upload->upload.name == name) {
      return record.mutation_id;
    }
  }
  return std::nullopt;
}

// The first queued upload of a new revision of `item_id`, found by a scan.
std::optional<std::string> scanned_upload_of(const SyncEngine& engine, const std::string& item_id) {
  // Reference model for queued_upload_of: matches on item_id alone, whatever parent or name the
  // upload carries.
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
    if (upload != nullptr && upload->upload.item_id == item_id) return record.mutation_id;
  }
  return std::nullopt;
}

// With no item_id this is an upload of a new file to parent/name. Passing item_id makes it a new
// revision of that item. The bytes are empty and the chunk size is 4.
store::PendingMutation upload_to(std::string parent, std::string name,
                                 std::optional<std::string> item_id = std::nullopt) {
  return store::QueuedUpload{.upload = {.item_id = std::move(item_id),
                                        .parent_item_id = std::move(parent),
                                        .name = std::move(name),
                                        .expected_base_revision = std::nullopt,
                                        .mime_type = "text/plain"},
                             .bytes = {},
                             .chunk_size = 4,
                             .stored = std::nullopt};
}

// Of a target, and of an item whatever name its upload was queued under.
TEST_F(SyncEngineTest, TheQueuedUploadToATargetIsTheFirstAScanWouldFind) {
  // After every random step, the engine's lookups must agree with a full scan, including after
  // direct edits through pending_mutations() that bypass the engine. The target {"p1a", ".txt"}
  // joins to the same text as {"p1", "a.txt"}, so a lookup that mixed up parent and name would
  // differ from the scan.
  SyncEngine engine = memory_engine();
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"p1", "a.txt"}, {"p1", "b.txt"}, {"p2", "a.txt"}, {"p1a", ".txt"}};
  const std::vector<std::string> items = {"i1", "i2"};
  // A fixed seed makes the 300 steps the same on every run, so SCOPED_TRACE(step) points at a
  // reproducible failure.
  std::mt19937 random(37);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const auto& [parent, name] = targets[random() % targets.size()];
    switch (random() % 7) {
      case 0:
        ASSERT_TRUE(engine.enqueue_mutation(upload_to(parent, name)));
        break;
      case 1:
        // A new revision of an item, queued under one of its names.
        ASSERT_TRUE(engine.enqueue_mutation(upload_to(parent, name, items[random() % items.size()])));
        break;
      case 2:
        // A folder of the same target is no upload.
        ASSERT_TRUE(engine.enqueue_mutation(store::CreateFolderInput{.parent_item_id = parent, .name = name}));
        break;
      case 3:
        if (!engine.state().pending_mutations.empty()) engine.take_queue_head();
        break;
      case 4:
        // Several at once, as the sync pass drops the changes it sent.
        engine.take_queue_front(random() % (engine.state().pending_mutations.size() + 1));
        break;
      case 5:
        // An edit the engine cannot follow: a record out of the middle.
        if (engine.state().pending_mutations.size() > 2) {
          auto& queue = engine.pending_mutations();
          // Removes the middle record directly, the kind of change the engine does not see through
          // its own methods.
          queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(queue.size() / 2));
        }
        break;
      default:
        break;  // a lookup between two lookups
    }
    // Checks every target and every item after each step, not just the one the step touched.
    for (const auto& [p, n] : targets) EXPECT_EQ(engine.queued_upload_to(p, n), scanned_upload_to(engine, p, n));
    for (const std::string& item : items) EXPECT_EQ(engine.queued_upload_of(item), scanned_upload_of(engine, item));
  }
}

// Each drop removes records from the front and is followed by a save. For example, {5, {3, 2}}
// queues five, drops three and saves two, then drops two and saves none. The odd-numbered uploads
// share "same.txt", so a drop can remove the first holder of that target while a later record with
// it remains, and the lookup must move to that later record.
TEST_F(SyncEngineTest, ChangesDroppedFromTheFrontTogetherLeaveTheStoreWithTheRest) {
  // How many are queued, then how many are dropped before each save.
  struct Case {
    size_t queued;
    std::vector<size_t> drops;
  };
  const Case cases[] = {{5, {3, 2}}, {4, {0, 1, 3}}, {3, {3}}, {6, {1, 1, 4}}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    const fs::path db = dir_.file("case-" + std::to_string(c) + ".db");
    // No legacy path is given, so no import is tried. Each case gets its own database file.
    auto connected = SyncEngine::connect_with_store(config(), db, std::nullopt, clock_, base::posix_file_system());
    ASSERT_TRUE(connected) << base::format_error_chain(connected.error());
    SyncEngine& engine = *connected;
    for (size_t i = 0; i < cases[c].queued; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      ASSERT_TRUE(engine.enqueue_mutation(upload_to("p", i % 2 == 0 ? name : "same.txt")));
    }
    for (const size_t drop : cases[c].drops) {
      // The remainder is copied before the drop, because take_queue_front changes the vector it
      // was taken from.
      const std::vector<store::PendingMutationRecord> rest(engine.state().pending_mutations.begin() + drop,
                                                           engine.state().pending_mutations.end());
      engine.take_queue_front(drop);
      ASSERT_EQ(engine.state().pending_mutations, rest);
      ASSERT_TRUE(engine.persist_state());
      ASSERT_EQ(stored_state(db).pending_mutations, rest);
      for (size_t i = 0; i < cases[c].queued; ++i) {
        const std::string name = i % 2 == 0 ? std::to_string(i) + ".txt" : "same.txt";
        EXPECT_EQ(engine.queued_upload_to("p", name), scanned_upload_to(engine, "p", name));
      }
    }
  }
}

TEST_F(SyncEngineTest, AnUploadWhoseQueuingCouldNotBeSavedIsNoQueuedTarget) {
  SyncEngine engine = failing_engine();
  // Looking up first makes the engine follow this target, so the failed enqueue below must not
  // leave a stale entry in its lookup.
  EXPECT_FALSE(engine.queued_upload_to("p", "n"));  // looked up before, so followed from here on
  ASSERT_FALSE(engine.enqueue_mutation(upload_to("p", "n")));
  EXPECT_FALSE(engine.queued_upload_to("p", "n"));
  fs::remove(dir_.file("not-a-folder"));
  auto queued = engine.enqueue_mutation(upload_to("p", "n"));
  ASSERT_TRUE(queued) << base::format_error_chain(queued.error());
  EXPECT_EQ(engine.queued_upload_to("p", "n"), queued->mutation_id);
}

// Every text field of every mutation kind is checked for UTF-8 before queuing. The error names the
// kind and the field. "\xc0\x80" is an overlong encoding, which is also rejected. A failed case
// queues nothing, and well-formed non-ASCII text is accepted as it is.
TEST_F(SyncEngineTest, EnqueueRefusesTextsThatAreNotUtf8AndQueuesNothing) {
  SyncEngine engine = main_engine();
  const std::string bad = "caf\xe9.txt";  // Latin-1, as some file systems hold names
  const std::optional<std::string> bad_optional = bad;
  struct Case {
    store::PendingMutation mutation;
    std::string error;
  };
  const Case cases[] = {
      {store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = "p", .name = bad,
                                      .expected_base_revision = std::nullopt, .mime_type = ""},
                           .bytes = {}, .chunk_size = 4, .stored = std::nullopt},
       "cannot queue upload: name is not valid UTF-8"},
      {store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = "p", .name = "a",
                                      .expected_base_revision = bad_optional, .mime_type = ""},
                           .bytes = {}, .chunk_size = 4, .stored = std::nullopt},
       "cannot queue upload: expected_base_revision is not valid UTF-8"},
      {store::CreateFolderInput{.parent_item_id = "p", .name = bad},
       "cannot queue create_folder: name is not valid UTF-8"},
      {store::MoveRequest{.item_id = "i", .new_parent_item_id = "p", .new_name = bad,
                          .expected_revision = std::nullopt},
       "cannot queue move: new_name is not valid UTF-8"},
      {store::MoveRequest{.item_id = "i", .new_parent_item_id = "\xc0\x80",
                          .new_name = "b", .expected_revision = std::nullopt},
       "cannot queue move: new_parent_item_id is not valid UTF-8"},
      {store::DeleteRequest{.item_id = bad, .expected_revision = std::nullopt},
       "cannot queue delete: item_id is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto queued = engine.enqueue_mutation(c.mutation);
    ASSERT_FALSE(queued);
    EXPECT_EQ(base::format_error_chain(queued.error()), c.error);
  }
  EXPECT_TRUE(engine.state().pending_mutations.empty());
  // Well-formed text of any script is queued as it is.
  EXPECT_TRUE(engine.enqueue_mutation(store::CreateFolderInput{.parent_item_id = "p",
                                                               .name = "Ærøskøbing \xe2\x9c\x93"}));
}

// Each status change is saved and, only when the status differs, adds a history row with its
// bytes, reason and clock time. The second Hydrated call changes the size to 4097 but adds no row.
// mark_placeholder records reason "evict", sets local size to 0 and keeps last access at 600. An
// unknown id changes nothing and still succeeds.
TEST_F(SyncEngineTest, HydrationStatusChangesAreSavedAndOnlyRealChangesLeaveHistory) {
  SyncEngine engine = main_engine();
  put(engine.mutable_state(), item("i1", "S/a"));
  ASSERT_TRUE(engine.persist_state());

  ASSERT_TRUE(engine.set_hydration_status("i1", HydrationStatus::Hydrating, std::nullopt, 500,
                                          "hydrate_start"));
  clock_.advance(1);
  ASSERT_TRUE(engine.mark_hydrated("i1", 4096, 600));
  // Same status again: sizes move, no history row.
  ASSERT_TRUE(engine.set_hydration_status("i1", HydrationStatus::Hydrated, 4097, std::nullopt,
                                          "hydrate_complete"));
  ASSERT_TRUE(engine.mark_placeholder("i1"));
  // Unknown item: nothing changes, no error.
  ASSERT_TRUE(engine.mark_placeholder("nope"));

  const LocalItemState& entry = engine.state().items.at("i1");
  EXPECT_EQ(entry.hydration_status, HydrationStatus::Placeholder);
  EXPECT_EQ(entry.local_size_bytes, 0u);
  EXPECT_EQ(entry.last_accessed_at_ms, 600u);
  EXPECT_EQ(stored_state(db_path()).items.at("i1"), entry);
  EXPECT_FALSE(engine.state().items.contains("nope"));
  // Three rows in id order. The timestamps are kTestNowMs and kTestNowMs + 1, taken from the clock
  // rather than from the 500 and 600 passed in.
  EXPECT_THAT(sql_column(db_path(),
                         "SELECT from_status || '>' || to_status || ' ' || bytes || ' ' || "
                         "reason || ' ' || at_ms FROM hydration_history ORDER BY id"),
              ElementsAre("hydrated>hydrating 0 hydrate_start 1700000000000",
                          "hydrating>hydrated 4096 hydrate_complete 1700000000001",
                          "hydrated>placeholder 0 evict 1700000000001"));
}

// Pinning sets Pinned. Unpinning leads to Hydrated when local bytes are present (10) and to
// Placeholder when there are none (0). Each change records the reason given in its case as the
// newest history row.
TEST_F(SyncEngineTest, PinningAndUnpinning) {
  struct Case {
    uint64_t local_size;
    bool pinned;
    HydrationStatus want;
    std::string_view reason;
  };
  const Case cases[] = {
      {0, true, HydrationStatus::Pinned, "pin"},
      {10, false, HydrationStatus::Hydrated, "unpin"},
      {0, false, HydrationStatus::Placeholder, "unpin"},
  };
  SyncEngine engine = main_engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    LocalItemState entry = item("i", "S/i");
    // Each case starts from a status other than the one it wants, so every call is a real change
    // and adds a history row.
    entry.hydration_status = HydrationStatus::Pinned == c.want ? HydrationStatus::Hydrated
                                                               : HydrationStatus::Pinned;
    entry.local_size_bytes = c.local_size;
    put(engine.mutable_state(), entry);
    ASSERT_TRUE(engine.set_pinned("i", c.pinned));
    EXPECT_EQ(engine.state().items.at("i").hydration_status, c.want);
    EXPECT_EQ(sql_column(db_path(), "SELECT reason FROM hydration_history ORDER BY id DESC LIMIT 1"),
              std::vector<std::string>{std::string(c.reason)});
  }
  // An unknown id is not an error.
  EXPECT_TRUE(engine.set_pinned("unknown", true));
}

TEST_F(SyncEngineTest, WithoutAStoreHydrationChangesTouchOnlyTheMap) {
  // With no store, the change reaches the in-memory map only, and no database file is created.
  SyncEngine engine = memory_engine();
  put(engine.mutable_state(), item("i1", "S/a"));
  ASSERT_TRUE(engine.mark_hydrated("i1", 10, 20));
  EXPECT_EQ(engine.state().items.at("i1").local_size_bytes, 10u);
  EXPECT_FALSE(fs::exists(db_path()));
}

// Unknown ids are ignored, known ones are removed, and the result is saved.
TEST_F(SyncEngineTest, ForgetItemsDropsKnownIdsAndSavesOnce) {
  SyncEngine engine = main_engine();
  put(engine.mutable_state(), item("a", "S/a"));
  put(engine.mutable_state(), item("b", "S/b"));
  const std::vector<std::string> ids = {"a", "unknown"};
  ASSERT_TRUE(engine.forget_items(ids));
  EXPECT_FALSE(engine.state().items.contains("a"));
  EXPECT_TRUE(engine.state().items.contains("b"));
  EXPECT_EQ(stored_state(db_path()).items.size(), 1u);
}

// feed_deletion_order numbers each deletion in the order the feed delivered it. A deletion for an
// entry already dropped locally ("folder"), carrying a deleted item, still gets a number after
// "file".
TEST_F(SyncEngineTest, TheFeedsDeletionsAreNumberedInTheOrderTheyCame) {
  SyncEngine engine = memory_engine();
  put(engine.mutable_state(), item("file", "S/f/a"));
  put(engine.mutable_state(), item("folder", "S/f"));
  put(engine.mutable_state(), item("kept", "S/k"));
  const auto deleted = [](const std::string& id) {
    protocol::ChangeEvent event;
    event.item_id = id;
    event.kind = protocol::kChangeKindDeleted;
    return event;
  };
  // The folder's entry was dropped (its delete went from here); the feed
  // names it again as a deleted item.
  engine.erase_item("folder");
  protocol::ChangeEvent folder_gone = deleted("folder");
  folder_gone.item = protocol::SyncItem{};
  folder_gone.item->item_id = "folder";
  folder_gone.item->path = "/S/f";
  folder_gone.item->revision_id = "r1";
  folder_gone.item->deleted = true;

  engine.apply_change_event(deleted("file"));
  engine.apply_change_event(folder_gone);
  const std::optional<uint64_t> file = engine.feed_deletion_order("file");
  const std::optional<uint64_t> folder = engine.feed_deletion_order("folder");
  ASSERT_TRUE(file && folder);
  EXPECT_LT(*file, *folder);
  EXPECT_EQ(engine.feed_deletion_order("kept"), std::nullopt);

  // A repeated deletion keeps the place of the first.
  engine.apply_change_event(deleted("file"));
  EXPECT_EQ(engine.feed_deletion_order("file"), file);

  // Live again, or dropped: no place.
  protocol::ChangeEvent back;
  back.item_id = "file";
  back.kind = 2;
  back.item = protocol::SyncItem{};
  back.item->item_id = "file";
  back.item->path = "/S/a";
  back.item->revision_id = "r2";
  engine.apply_change_event(back);
  EXPECT_EQ(engine.feed_deletion_order("file"), std::nullopt);
  engine.erase_item("folder");
  EXPECT_EQ(engine.feed_deletion_order("folder"), std::nullopt);
}

// After any mix of changes, a persist must leave the database equal to the in-memory state. That
// includes direct edits to mutable_state and rows changed by another writer, so the save cannot
// write only what the engine saw change. The seed is fixed at 7.
TEST_F(SyncEngineTest, TheStoredStateFollowsEveryKindOfChange) {
  SyncEngine engine = main_engine();
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    const std::string id = "id-" + std::to_string(pick(15));
    switch (pick(7)) {
      case 0: {
        protocol::ChangeEvent event;
        event.item_id = id;
        // Event with no item attached, either a deletion or the other kind.
        event.kind = pick(2) == 0 ? protocol::kChangeKindDeleted : 2;
        engine.apply_change_event(event);
        break;
      }
      case 1:
      case 2: {
        protocol::SyncItem server_item;
        server_item.item_id = id;
        server_item.path = "/S/p" + std::to_string(pick(8));
        server_item.revision_id = "r" + std::to_string(step);
        server_item.deleted = pick(5) == 0;
        engine.upsert_server_item(server_item);
        break;
      }
      case 3:
        ASSERT_TRUE(engine.set_hydration_status(id, HydrationStatus::Pinned, pick(100),
                                                std::nullopt, "pin"));
        break;
      case 4: {
        const std::vector<std::string> ids = {id};
        ASSERT_TRUE(engine.forget_items(ids));
        break;
      }
      case 5:
        // A change the engine cannot follow.
        if (!engine.state().items.empty()) {
          engine.mutable_state().items.begin()->second.revision_id = "edited-" + std::to_string(step);
        }
        break;
      default:
        // Another writer changes the file behind the engine's back.
        sql_column(db_path(), "UPDATE items SET path = 'elsewhere'");
    }
    // A new cursor on every step, so the checkpoint is saved each time too.
    engine.set_cursor("c" + std::to_string(step));
    ASSERT_TRUE(engine.persist_state());
    ASSERT_EQ(stored_state(db_path()), engine.state());
  }
}

// Copies of a SharedEngine share one engine. While a lock guard is alive, try_lock on a copy
// returns nothing. Once the guard leaves scope, the copy gets the lock and sees the change made
// through the guard.
TEST_F(SyncEngineTest, TheSharedHandleAdmitsOneHolderAtATime) {
  SharedEngine shared(memory_engine());
  SharedEngine copy = shared;
  {
    auto guard = shared.lock();
    put(guard->mutable_state(), item("a", "S/a"));
    EXPECT_FALSE(copy.try_lock().has_value());
  }
  auto again = copy.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->state().items.contains("a"));
}

}  // namespace
}  // namespace quenzil::engine
