// The state database's files on disk ("sync_state.db" and the "-wal",
// "-shm" and "-journal" files SQLite keeps beside it) hold queued file
// content, so only their owner may read them. open_store calls
// keep_database_files_private before SQLite opens the database.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::store {

// Creates the database file with mode 0600 when it is missing: SQLite gives
// the files it makes beside a database that database's mode. Files from
// before, open to others, are narrowed to their owner; where that is not
// allowed (not the caller's file, a read-only disk) they are left as they
// are, since SQLite may still open them.
base::Status keep_database_files_private(base::FileSystem& fs,
                                         const std::filesystem::path& db_path);

}  // namespace quenzil::store
