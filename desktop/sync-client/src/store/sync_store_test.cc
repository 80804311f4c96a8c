/*
 * Runs open_store on real files. A new file reaches the newest schema with WAL, NORMAL sync,
 * foreign keys, incremental auto-vacuum and a 512 KiB cache, and an older file migrates and keeps
 * its rows. A newer or unreadable file is refused and left as it was, and a failed migration step
 * leaves no trace. Helpers open raw connections beside the store to set up or inspect files, and
 * read one column of every row. Other tests pin error texts that name the path, modes 0700 and
 * 0600, the folder lock against a second store or process, and closing with the last handle.
 */
#include "sync-client/src/store/sync_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sync-client/src/store/schema.h"
#include "testing/temp_dir.h"

namespace quenzil::store {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

Database open_raw(const std::filesystem::path& path) {
  auto db = Database::open(path.string(), Database::kStoreOpenFlags, kBusyTimeoutMs);
  EXPECT_TRUE(db) << db.error().message();
  return std::move(*db);
}

// Reads column 0 of every row as text; a failed step ends the loop and a non-text value reads as
// "?", so a mismatch shows in the expectation instead of aborting.
std::vector<std::string> texts(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto query = db.prepare(sql);
  EXPECT_TRUE(query) << query.error().message();
  while (query->step().value_or(false)) out.push_back(query->column_text(0).value_or("?"));
  return out;
}

// As texts, with -1 for a value that is not an integer.
std::vector<int64_t> integers(Database& db, const std::string& sql) {
  std::vector<int64_t> out;
  auto query = db.prepare(sql);
  EXPECT_TRUE(query) << query.error().message();
  while (query->step().value_or(false)) out.push_back(query->column_int64(0).value_or(-1));
  return out;
}

// One row for each migration step applied, not only the latest.
std::vector<int64_t> versions(Database& db) {
  return integers(db, "SELECT version FROM schema_version ORDER BY version");
}

// SQLite's own tables are left out, so lists hold only the schema's tables.
std::vector<std::string> table_names(Database& db) {
  return texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'"
                   " AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// A database as the first schema version left it, with one item and one
// queued change.
void make_version_1(const std::filesystem::path& path) {
  Database db = open_raw(path);
  // The first step's batch and version statement, run by hand so that no later step runs.
  const MigrationStep& step = migration_steps()[0];
  ASSERT_TRUE(db.exec("CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"));
  ASSERT_TRUE(db.exec(step.batch));
  ASSERT_TRUE(db.run(step.version_statement));
  // The row leaves every later items column unset, so migration must supply their defaults.
  ASSERT_TRUE(db.exec(
      "INSERT INTO items (item_id, path, revision_id, deleted, read_only)"
      " VALUES ('i1', 'docs/a.txt', 'r1', 0, 1);"
      "INSERT INTO sync_checkpoint VALUES ('cursor', 'c-7');"));
}

class SyncStoreTest : public ::testing::Test {
 protected:
  // The "data" folder does not exist yet, so open_store has to make it.
  std::filesystem::path db_path() const { return dir_.file("data/sync_state.db"); }
  testkit::TempDir dir_;
};

TEST_F(SyncStoreTest, NewFileInMissingFolderEndsAtTheNewestVersion) {
  auto store = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store) << format_error_chain(store.error());
  auto session = store->lock();
  Database& db = session.db();
  // Each migration step leaves its own number, so an added step extends these lists.
  EXPECT_THAT(versions(db), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  EXPECT_THAT(table_names(db),
              ElementsAre("failed_mutations", "hydration_history", "items", "mutation_history",
                          "pending_mutations", "queued_content_pieces", "schema_version",
                          "selected_spaces", "sync_checkpoint"));
  EXPECT_THAT(texts(db, "SELECT name FROM sqlite_master WHERE type = 'index'"
                        " AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              ElementsAre("idx_hydration_history_item_time", "idx_hydration_history_time",
                          "idx_items_path", "idx_mutation_history_time"));
  EXPECT_THAT(texts(db, "SELECT name FROM pragma_table_info('items') ORDER BY cid"),
              ElementsAre("item_id", "path", "revision_id", "deleted", "read_only",
                          "hydration_status", "local_size_bytes", "last_accessed_at_ms",
                          "size_bytes", "updated_at_ms"));
  // auto_vacuum 2 is INCREMENTAL and synchronous 1 is NORMAL, as kPragmas sets them.
  EXPECT_THAT(integers(db, "PRAGMA auto_vacuum"), ElementsAre(2));
  EXPECT_THAT(texts(db, "PRAGMA journal_mode"), ElementsAre("wal"));
  EXPECT_THAT(integers(db, "PRAGMA synchronous"), ElementsAre(1));
  EXPECT_THAT(integers(db, "PRAGMA foreign_keys"), ElementsAre(1));
}

TEST_F(SyncStoreTest, Version1FileGainsLaterColumnsWithDefaults) {
  // open_raw makes no folders, unlike open_store.
  std::filesystem::create_directories(db_path().parent_path());
  make_version_1(db_path());

  auto store = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store) << format_error_chain(store.error());
  auto session = store->lock();
  Database& db = session.db();
  EXPECT_THAT(versions(db), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  auto row = db.prepare(
      "SELECT path, read_only, hydration_status, local_size_bytes, last_accessed_at_ms,"
      " size_bytes, updated_at_ms FROM items WHERE item_id = 'i1'");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  EXPECT_EQ(row->column_text(0).value(), "docs/a.txt");
  EXPECT_EQ(row->column_int64(1).value(), 1);
  // "hydrated" and the zeros below are the defaults the later steps give rows that already
  // existed.
  EXPECT_EQ(row->column_text(2).value(), "hydrated");
  // Columns 3 to 6 are local_size_bytes, last_accessed_at_ms, size_bytes and updated_at_ms.
  for (int column = 3; column <= 6; ++column) EXPECT_EQ(row->column_int64(column).value(), 0);
  EXPECT_THAT(table_names(db),
              Contains("hydration_history"));
  // The version 1 checkpoint row survives migration.
  EXPECT_THAT(texts(db, "SELECT value FROM sync_checkpoint"), ElementsAre("c-7"));
}

TEST_F(SyncStoreTest, CurrentVersionRunsNoStep) {
  const auto path = dir_.file("sync_state.db");
  // The store is a temporary, so its lock and connection are gone before open_raw opens the file.
  ASSERT_TRUE(open_store(path, base::posix_file_system()));
  {
    // A step that ran again would recreate this table.
    Database db = open_raw(path);
    ASSERT_TRUE(db.exec("DROP TABLE hydration_history;"));
  }
  // At the current version no step may run, so the dropped table stays dropped.
  ASSERT_TRUE(open_store(path, base::posix_file_system()));
  Database db = open_raw(path);
  EXPECT_EQ(versions(db).back(), kSchemaVersion);
  EXPECT_THAT(table_names(db), Not(Contains("hydration_history")));
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file as raw bytes, for a byte-for-byte comparison.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A newer client may have changed what the tables mean: this one must not
// read them as its own, nor write a byte into them.
TEST_F(SyncStoreTest, ADatabaseOfANewerVersionIsRefusedAndLeftAsItWas) {
  const auto path = dir_.file("sync_state.db");
  {
    // As a newer client might leave it: another journal mode, a version
    // this one does not know, a table of its own.
    Database db = open_raw(path);
    // DELETE mode leaves no -wal file, so any switch to WAL by open_store would show.
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE;"
                        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
                        "CREATE TABLE future_things (x TEXT);"));
    ASSERT_TRUE(db.run(("INSERT INTO schema_version VALUES (" + std::to_string(kSchemaVersion + 1) + ")").c_str()));
  }
  // Taken after the raw connection closes, so the file holds all its writes.
  const std::string before = file_bytes(path);
  ASSERT_FALSE(before.empty());

  const auto store = open_store(path, base::posix_file_system());
  ASSERT_FALSE(store);
  EXPECT_EQ(format_error_chain(store.error()),
            "failed to open sync db at " + path.string() + ": it was made by a newer version of Quenzil (schema version " +
                std::to_string(kSchemaVersion + 1) + "; this version knows up to " + std::to_string(kSchemaVersion) + ")");
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("sync_state.db-wal")));
  Database db = open_raw(path);
  // The journal mode is still the newer client's.
  EXPECT_THAT(texts(db, "PRAGMA journal_mode"), ElementsAre("delete"));
  EXPECT_THAT(table_names(db), ElementsAre("future_things", "schema_version"));
}

TEST_F(SyncStoreTest, FailedStepLeavesNoTraceAndRunsAgainInFull) {
  std::filesystem::create_directories(db_path().parent_path());
  make_version_1(db_path());
  {
    // Step 2's third column already exists: the step fails at its last
    // statement, after two columns were added inside it.
    Database db = open_raw(db_path());
    ASSERT_TRUE(db.exec("ALTER TABLE items ADD COLUMN last_accessed_at_ms INTEGER;"));
  }
  auto failed = open_store(db_path(), base::posix_file_system());
  ASSERT_FALSE(failed);
  // The migration error comes back as SQLite's bare message.
  EXPECT_EQ(failed.error().message(), "duplicate column name: last_accessed_at_ms");
  {
    Database db = open_raw(db_path());
    // The version row and the columns the step added are undone together, so version 1 stays the
    // latest.
    EXPECT_THAT(integers(db, "SELECT version FROM schema_version"), ElementsAre(1));
    // hydration_status, added by the step before it failed, is gone too.
    EXPECT_THAT(texts(db, "SELECT name FROM pragma_table_info('items')"),
                Not(Contains("hydration_status")));
    // Clear the obstacle; the whole step then runs on the next open.
    ASSERT_TRUE(db.exec("ALTER TABLE items DROP COLUMN last_accessed_at_ms;"));
  }
  auto store = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store) << format_error_chain(store.error());
  auto session = store->lock();
  // The retry runs step 2 from its start, then every later step.
  EXPECT_THAT(versions(session.db()), ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

TEST_F(SyncStoreTest, UnreadableVersionIsAnErrorNotVersionZero) {
  std::filesystem::create_directories(db_path().parent_path());
  {
    Database db = open_raw(db_path());
    // A table by the right name without a "version" column.
    ASSERT_TRUE(db.exec("CREATE TABLE schema_version (v INTEGER);"));
  }
  auto store = open_store(db_path(), base::posix_file_system());
  ASSERT_FALSE(store);
  // The failing version query ends the open and is not read as version zero, and no context is
  // added to its message.
  EXPECT_EQ(format_error_chain(store.error()), "no such column: version");
  Database db = open_raw(db_path());
  EXPECT_THAT(table_names(db),
              ElementsAre("schema_version"));
}

TEST_F(SyncStoreTest, OpenFailuresSayWhichPath) {
  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  const std::string folder = dir_.path().string();
  std::filesystem::create_directories(dir_.file("a-folder"));
  // "folder" is a directory that SQLite cannot open; in "nul" the length 7 keeps the NUL inside
  // the string instead of ending it; "\xff" is not valid UTF-8.
  const Case cases[] = {
      {"folder", folder + "/a-folder",
       "failed to open sync db at " + folder + "/a-folder: unable to open database file"},
      {"nul", folder + std::string("/x\0y.db", 7),
       "failed to open sync db at " + folder + std::string("/x\0y.db", 7) +
           ": path contains a NUL character"},
      {"not unicode", folder + "/\xff.db",
       "failed to open sync db at " + folder + "/\xff.db: path is not valid Unicode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = open_store(c.path, base::posix_file_system());
    ASSERT_FALSE(store);
    EXPECT_EQ(format_error_chain(store.error()), c.want);
  }
}

TEST_F(SyncStoreTest, UncreatableFolderGivesTheFileSystemError) {
  // A plain file where a folder is needed, so creating "plain-file/sub" fails with ENOTDIR.
  std::ofstream(dir_.file("plain-file")) << "x";
  const auto path = dir_.file("plain-file/sub/sync_state.db");
  auto store = open_store(path, base::posix_file_system());
  ASSERT_FALSE(store);
  EXPECT_EQ(format_error_chain(store.error()),
            "failed to open sync db at " + path.string() + ": failed to create folder " +
                dir_.file("plain-file/sub").string() + ": Not a directory");
}

// Modes as the files get them under the usual umask, whatever this process had.
class PermissionsTest : public SyncStoreTest {
 protected:
  // With umask 022 fixed, modes of 0700 and 0600 must come from the store itself, whatever umask
  // the runner had.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  static uint32_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits and the setuid, setgid and sticky bits, dropping the file type.
    return st.st_mode & 07777;
  }

  // The database and the files SQLite keeps beside it while it is open.
  static std::vector<std::filesystem::path> database_files(const std::filesystem::path& db) {
    // In WAL mode SQLite keeps the -wal and -shm files beside the database while a connection is
    // open.
    return {db, db.string() + "-wal", db.string() + "-shm"};
  }

  mode_t old_umask_ = 0;
};

TEST_F(PermissionsTest, TheDataFolderAndEveryDatabaseFileAreTheOwnersAlone) {
  const auto folder = dir_.file("data");
  // Two folder levels are missing, and each must be made as 0700.
  auto store = open_store(folder / "nested" / "sync_state.db", base::posix_file_system());
  ASSERT_TRUE(store) << format_error_chain(store.error());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "nested"), 0700u);
  for (const auto& file : database_files(folder / "nested" / "sync_state.db")) {
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

TEST_F(PermissionsTest, ADatabaseFromBeforeThatOthersCouldReadIsNarrowed) {
  ASSERT_TRUE(open_store(db_path(), base::posix_file_system()));
  // Widened between two opens; the first store, a temporary, is already closed.
  std::filesystem::permissions(db_path(), std::filesystem::perms(0644));
  auto store = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store) << format_error_chain(store.error());
  // The reopen narrows the database and the files SQLite makes beside it back to 0600.
  for (const auto& file : database_files(db_path())) EXPECT_EQ(mode_of(file), 0600u) << file;
}

TEST_F(SyncStoreTest, ASecondStoreOnTheSameFolderIsRefusedWhileTheFirstIsOpen) {
  const std::string refused =
      "the data folder " + db_path().parent_path().string() + " is in use by another process";
  auto opened = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(opened) << format_error_chain(opened.error());
  std::optional<SyncStore> first(std::move(*opened));
  // The copy shares the first handle's connection and folder lock.
  std::optional<SyncStore> copy = *first;  // a further handle keeps the lock too

  // Refused within this process too, while any handle is alive.
  auto second = open_store(db_path(), base::posix_file_system());
  ASSERT_FALSE(second);
  EXPECT_EQ(format_error_chain(second.error()), refused);
  // So is another process.
  const pid_t child = ::fork();
  if (child == 0) {
    auto other = open_store(db_path(), base::posix_file_system());
    ::_exit(!other && other.error().message() == refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.reset();
  // The copy still holds the lock, so the folder is still in use.
  EXPECT_FALSE(open_store(db_path(), base::posix_file_system()));
  copy.reset();
  // With the last handle gone the lock is released and a new store opens.
  EXPECT_TRUE(open_store(db_path(), base::posix_file_system()));
}

TEST_F(SyncStoreTest, ARefusedOpenCreatesNothing) {
  std::filesystem::create_directories(db_path().parent_path());
  // The lock as another process holds it, before any database exists.
  auto held = base::FileLock::try_acquire(store_lock_path(db_path()));
  ASSERT_TRUE(held && held->has_value());
  ASSERT_FALSE(open_store(db_path(), base::posix_file_system()));
  // The lock is tried before the files are made private or SQLite opens the path, so a refused
  // open makes neither the database nor its log.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-wal"));
}

TEST_F(SyncStoreTest, TheConnectionKeepsAtMostHalfAMebibyteOfPageCache) {
  auto opened = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(opened) << opened.error().message();
  SyncStore::Session session = opened->lock();
  // A negative size is in KiB.
  EXPECT_THAT(integers(session.db(), "PRAGMA cache_size"), ElementsAre(-512));
}

TEST_F(SyncStoreTest, ConnectionClosesWithTheLastHandle) {
  // SQLite removes the write-ahead log when the file's last connection closes.
  const auto wal = std::filesystem::path(db_path().string() + "-wal");
  auto opened = open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(opened);
  std::optional<SyncStore> first(std::move(*opened));
  std::optional<SyncStore> second = *first;
  EXPECT_TRUE(std::filesystem::exists(wal));
  first.reset();
  // The second handle still keeps the shared connection open, so the log stays.
  EXPECT_TRUE(std::filesystem::exists(wal));
  second.reset();
  // The last handle closed the connection, and SQLite removed the log.
  EXPECT_FALSE(std::filesystem::exists(wal));
}

}  // namespace
}  // namespace quenzil::store
