#include "store/sync_store.h"

#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "store/schema.h"

namespace quenzil::store {
namespace {

constexpr const char* kPragmas =
    "\n    PRAGMA journal_mode = WAL;\n    PRAGMA synchronous = NORMAL;\n"
    "    PRAGMA foreign_keys = ON;\n";

base::Result<Database> open_connection(const std::string& filename) {
  if (filename.find('\0') != std::string::npos) {
    return base::fail("path contains a NUL character");
  }
  if (!base::is_valid_utf8(filename)) return base::fail("path is not valid Unicode");
  return Database::open(filename, Database::kStoreOpenFlags, kBusyTimeoutMs);
}

}  // namespace

SyncStore::SyncStore(Database db) : shared_(std::make_shared<Shared>(std::move(db))) {}

SyncStore::Session SyncStore::lock() const {
  return Session(std::unique_lock<std::mutex>(shared_->mutex), shared_.get());
}

base::Result<SyncStore> open_store(const std::filesystem::path& path) {
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return base::fail(ec.message());
  }
  auto db = open_connection(path.string());
  if (!db) return base::fail(fmt::format("failed to open sync db at {}", path.string()), db.error());
  // On failure the connection closes as `db` goes out of scope.
  QZ_TRY_VOID(db->exec(kPragmas));
  QZ_TRY_VOID(migrate_schema(*db));
  return SyncStore(std::move(*db));
}

}  // namespace quenzil::store
