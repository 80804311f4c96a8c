// The state store: one SQLite connection to "sync_state.db" behind one lock,
// shared by counted handles. The engine opens it once per sync session; the
// snapshot, history and eviction operations all go through it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/file_system.h"
#include "store/database.h"
#include "store/snapshot_image.h"

namespace quenzil::store {

inline constexpr int kBusyTimeoutMs = 5000;

class SyncStore {
  struct Shared {
    explicit Shared(Database connection) : db(std::move(connection)) {}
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

  // A store over an open, migrated connection.
  explicit SyncStore(Database db);

  // Takes the store's lock (blocking) for one operation.
  Session lock() const;

 private:
  // Copies are further handles to the same connection; it closes with the last.
  std::shared_ptr<Shared> shared_;
};

// Opens (creating it and its folder when missing) and migrates the database
// at `path`. Missing folders are made through `fs` with mode 0700, and the
// database's files are its owner's alone (database_files.h); SQLite does
// the file's own I/O. Blocking: callers run it on a worker thread.
base::Result<SyncStore> open_store(const std::filesystem::path& path,
                                   base::FileSystem& fs = base::posix_file_system());

}  // namespace quenzil::store
