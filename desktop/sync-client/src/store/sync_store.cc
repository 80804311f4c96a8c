#include "store/sync_store.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "base/utf8.h"
#include "store/database_files.h"
#include "store/schema.h"

namespace quenzil::store {
namespace {

constexpr const char* kPragmas =
    "\n    PRAGMA journal_mode = WAL;\n    PRAGMA synchronous = NORMAL;\n"
    "    PRAGMA foreign_keys = ON;\n";

base::Status check_path(const std::string& filename) {
  if (filename.find('\0') != std::string::npos) {
    return base::fail("path contains a NUL character");
  }
  if (!base::is_valid_utf8(filename)) return base::fail("path is not valid Unicode");
  return {};
}

}  // namespace

SyncStore::SyncStore(Database db) : shared_(std::make_shared<Shared>(std::move(db))) {}

SyncStore::Session SyncStore::lock() const {
  return Session(std::unique_lock<std::mutex>(shared_->mutex), shared_.get());
}

base::Result<SyncStore> open_store(const std::filesystem::path& path, base::FileSystem& fs) {
  const std::string context = fmt::format("failed to open sync db at {}", path.string());
  if (auto valid = check_path(path.string()); !valid) return base::fail(context, valid.error());
  if (auto made = base::create_folders(fs, path.parent_path()); !made) {
    return base::fail(context, made.error());
  }
  if (auto kept = keep_database_files_private(fs, path); !kept) {
    return base::fail(context, kept.error());
  }
  auto db = Database::open(path.string(), Database::kStoreOpenFlags, kBusyTimeoutMs);
  if (!db) return base::fail(context, db.error());
  // On failure the connection closes as `db` goes out of scope.
  QZ_TRY_VOID(db->exec(kPragmas));
  QZ_TRY_VOID(migrate_schema(*db));
  return SyncStore(std::move(*db));
}

}  // namespace quenzil::store
