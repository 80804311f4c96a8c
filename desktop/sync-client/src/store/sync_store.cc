#include "sync-client/src/store/sync_store.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "base/utf8/decode.h"
#include "sync-client/src/store/database_files.h"
#include "sync-client/src/store/schema.h"
#include "sync-client/src/store/upload_content.h"

namespace quenzil::store {
namespace {

// The page cache is held to 512 KiB (SQLite's default is about 2 MiB): the
// engine works from its item map in memory, and a save knows from its image
// of the tables which rows changed, so a larger cache buys little and stays
// resident for the life of the process.
constexpr const char* kPragmas =
    "\n    PRAGMA journal_mode = WAL;\n    PRAGMA synchronous = NORMAL;\n"
    "    PRAGMA foreign_keys = ON;\n    PRAGMA cache_size = -512;\n";

base::Status check_path(const std::string& filename) {
  if (filename.find('\0') != std::string::npos) {
    return base::fail("path contains a NUL character");
  }
  if (!base::utf8::is_valid(filename)) return base::fail("path is not valid Unicode");
  return {};
}

// Pages freed by deleted rows (a queued file sent and forgotten) go back to
// the file system instead of staying in the file for good: a new file is
// made with incremental auto-vacuum (it must be asked for before anything
// is written), and an older one is rebuilt once with it. The write-ahead
// log is cut back to this size after each checkpoint instead of keeping
// the size of its largest transaction.
constexpr const char* kIncrementalVacuum = "PRAGMA auto_vacuum = INCREMENTAL";
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";
constexpr int64_t kIncrementalAutoVacuum = 2;

base::Result<int64_t> pragma_value(Database& db, const char* sql) {
  QZ_TRY(Statement query, db.prepare(sql));
  QZ_TRY(const bool row, query.step());
  if (!row) return base::fail(std::string(sql) + " returned no row");
  return query.column_int64(0);
}

// An older file (made before the store asked for incremental auto-vacuum)
// is rebuilt once with it. A rebuild that fails (a full disk: it needs
// room for a copy) leaves the file as it was, to be tried at the next open.
void keep_auto_vacuum_incremental(Database& db) {
  auto mode = pragma_value(db, "PRAGMA auto_vacuum");
  if (!mode || *mode == kIncrementalAutoVacuum) return;
  // Housekeeping: a database left in the old mode still works, and the next
  // open tries again.
  base::ignore_result(db.exec(kIncrementalVacuum));
  base::ignore_result(db.exec("VACUUM"));
}

// The folder named in the error of a second opener.
std::string folder_of(const std::filesystem::path& db_path) {
  const auto parent = db_path.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

SyncStore::SyncStore(Database db, std::optional<base::FileLock> folder_lock)
    : shared_(std::make_shared<Shared>(std::move(db), std::move(folder_lock))) {}

std::filesystem::path store_lock_path(const std::filesystem::path& db_path) {
  std::filesystem::path lock = db_path;
  lock += ".lock";
  return lock;
}

SyncStore::Session SyncStore::lock() const {
  return Session(std::unique_lock<std::mutex>(shared_->mutex), shared_.get());
}

base::Result<SyncStore> open_store(const std::filesystem::path& path, base::FileSystem& fs) {
  const std::string context = fmt::format("failed to open sync db at {}", path.string());
  if (auto valid = check_path(path.string()); !valid) return base::fail(context, valid.error());
  if (auto made = base::create_folders(fs, path.parent_path()); !made) {
    return base::fail(context, made.error());
  }
  // Before anything reads or writes the tables: a second process working on
  // them would write its own picture of the state over the first one's.
  auto lock = base::FileLock::try_acquire(store_lock_path(path));
  if (!lock) return base::fail(context, std::move(lock).error());
  if (!lock->has_value()) {
    return base::fail(fmt::format("the data folder {} is in use by another process", folder_of(path)));
  }
  if (auto kept = keep_database_files_private(fs, path); !kept) {
    return base::fail(context, kept.error());
  }
  auto db = Database::open(path.string(), Database::kStoreOpenFlags, kBusyTimeoutMs);
  if (!db) return base::fail(context, std::move(db).error());
  // On failure the connection closes as `db` goes out of scope. A newer
  // client's database is left exactly as it is: even the journal mode
  // below would be a write.
  QZ_TRY(const std::optional<int64_t> newer, newer_schema_version(*db));
  if (newer) {
    return base::fail(context, base::Error(fmt::format("it was made by a newer version of Quenzil (schema version {}; "
                                                       "this version knows up to {})",
                                                       *newer, kSchemaVersion)));
  }
  QZ_TRY_VOID(db->exec(kIncrementalVacuum));
  QZ_TRY_VOID(db->exec(kPragmas));
  QZ_TRY_VOID(db->exec(kJournalSizeLimit));
  QZ_TRY_VOID(migrate_schema(*db));
  // A queuing cut short between storing a file's content and saving its
  // record leaves content no record names.
  QZ_TRY_VOID(drop_orphan_upload_content(*db));
  keep_auto_vacuum_incremental(*db);
  return SyncStore(std::move(*db), std::move(*lock));
}

}  // namespace quenzil::store
