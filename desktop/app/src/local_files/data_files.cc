#include "app/src/local_files/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "app/src/local_files/conflict_store_json.h"
#include "app/src/local_files/sync_manifest_json.h"
#include "base/files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestFile = "sync_manifest.json";
constexpr const char* kConflictsFile = "conflicts.json";
constexpr const char* kLogTarget = "quenzil_tauri_lib::local_files";

// The data folder, private to the user (it holds the sign-in token and file
// content), and its missing ancestors.
base::Status create_data_dir(const fs::path& data_dir) {
  std::error_code error;
  if (fs::is_directory(data_dir, error)) return {};
  if (data_dir.has_parent_path()) fs::create_directories(data_dir.parent_path(), error);
  if (!error && ::mkdir(data_dir.c_str(), 0700) != 0) {
    const int err = errno;
    error = std::error_code(err, std::generic_category());
    // Made meanwhile by someone else: fine when it is a folder.
    std::error_code ignored;
    if (err == EEXIST && fs::is_directory(data_dir, ignored)) error.clear();
  }
  if (error) {
    return base::fail("failed to create folder " + data_dir.string() + ": " + error.message());
  }
  return {};
}

base::Status save_data_file(const fs::path& data_dir, const char* name, std::string_view text) {
  QZ_TRY_VOID(create_data_dir(data_dir));
  if (auto written = base::write_file_atomically(data_dir / name, text); !written) {
    return base::fail(std::string("failed to write ") + name, std::move(written).error());
  }
  return {};
}

// The file's bytes; nothing when it does not exist, or, with a warning,
// when it cannot be read.
std::optional<std::string> read_data_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  auto bytes = base::read_whole_file(path);
  if (!bytes) {
    QZ_LOG_WARN(kLogTarget, "could not read {}, starting empty: {}", path.string(),
                base::format_error_chain(bytes.error()));
    return std::nullopt;
  }
  return std::move(*bytes);
}

// A damaged file must not pass unnoticed: an empty manifest turns the
// conflict check off, an empty list forgets every conflict.
template <typename T>
std::optional<T> decoded(const fs::path& path, base::Result<T> value) {
  if (!value) {
    QZ_LOG_WARN(kLogTarget, "could not decode {}, starting empty: {}", path.string(),
                value.error().message());
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace

fs::path sync_manifest_path(const fs::path& data_dir) { return data_dir / kManifestFile; }
fs::path conflicts_path(const fs::path& data_dir) { return data_dir / kConflictsFile; }

base::Status save_manifest(const SyncManifest& manifest, const fs::path& data_dir) {
  return save_data_file(data_dir, kManifestFile, sync_manifest_to_json(manifest));
}

base::Status save_conflicts(const std::vector<ConflictRecord>& conflicts, const fs::path& data_dir) {
  return save_data_file(data_dir, kConflictsFile, conflict_store_to_json(conflicts));
}

SyncManifest load_manifest(const fs::path& data_dir) {
  const fs::path path = sync_manifest_path(data_dir);
  const auto bytes = read_data_file(path);
  if (!bytes) return {};
  auto manifest = decoded(path, sync_manifest_from_json(*bytes));
  return manifest ? std::move(*manifest) : SyncManifest{};
}

std::vector<ConflictRecord> load_conflicts(const fs::path& data_dir) {
  const fs::path path = conflicts_path(data_dir);
  const auto bytes = read_data_file(path);
  if (!bytes) return {};
  auto store = decoded(path, conflict_store_from_json(*bytes));
  return store ? std::move(store->conflicts) : std::vector<ConflictRecord>{};
}

}  // namespace quenzil::app
