// The state store: one SQLite connection to "sync_state.db" behind one lock,
// shared by counted handles. The engine opens it once per sync session; the
// snapshot, history and eviction operations all go through it. While a store
// is open it holds an exclusive lock on its data folder, so no other process
// works on the same tables.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/file_system.h"
#include "base/file_lock.h"
#include "sync-client/src/store/database.h"
#include "sync-client/src/store/snapshot_image.h"

namespace quenzil::store {

inline constexpr int kBusyTimeoutMs = 5000;

class SyncStore {
  struct Shared {
    Shared(Database connection, std::optional<base::FileLock> folder_lock)
        : lock(std::move(folder_lock)), db(std::move(connection)) {}
    // Declared before the connection, so released only once it is closed.
    std::optional<base::FileLock> lock;
    std::mutex mutex;
    Database db;
    std::optional<SnapshotImage> image;
  };

 public:
  // Exclusive use of the connection for one store operation: holds the
  // store's lock from the operation's first statement to its last.
  class Session {
   public:
    Database& db() { return shared_->db; }
    // The remembered image of the snapshot tables; absent when unknown.
    std::optional<SnapshotImage>& image() { return shared_->image; }

   private:
    friend class SyncStore;
    Session(std::unique_lock<std::mutex> lock, Shared* shared)
        : lock_(std::move(lock)), shared_(shared) {}
    std::unique_lock<std::mutex> lock_;
    Shared* shared_;
  };

  // A store over an open, migrated connection, holding the data folder's
  // lock when it was opened by open_store.
  explicit SyncStore(Database db, std::optional<base::FileLock> folder_lock = std::nullopt);

  // Takes the store's lock (blocking) for one operation.
  Session lock() const;

 private:
  // Copies are further handles to the same connection; it closes with the last.
  std::shared_ptr<Shared> shared_;
};

// The lock file beside the database at `db_path`: "<db_path>.lock".
std::filesystem::path store_lock_path(const std::filesystem::path& db_path);

// Opens (creating it and its folder when missing) and migrates the database
// at `path`, first locking its data folder for as long as the store is open.
// When another store holds that lock (another process, or a store of this
// one not yet released) the open fails with "the data folder <folder> is in
// use by another process" and touches nothing. Missing folders are made
// through `fs` with mode 0700, and the database's files are its owner's
// alone (database_files.h); SQLite does the file's own I/O. Blocking:
// callers run it on a worker thread.
base::Result<SyncStore> open_store(const std::filesystem::path& path, base::FileSystem& fs);

}  // namespace quenzil::store
