#include "store/sync_store.h"

#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "store/schema.h"

namespace quenzil::store {
namespace {

constexpr const char* kPragmas =
    "\n    PRAGMA journal_mode = WAL;\n    PRAGMA synchronous = NORMAL;\n"
    "    PRAGMA foreign_keys = ON;\n";

// Structural UTF-8 check (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

base::Result<Database> open_connection(const std::string& filename) {
  if (filename.find('\0') != std::string::npos) {
    return base::fail("path contains a NUL character");
  }
  if (!is_valid_utf8(filename)) return base::fail("path is not valid Unicode");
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
