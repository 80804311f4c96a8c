/*
 * Saves and loads the JSON files kept in the data folder and builds the paths of the state files.
 * Both saves go through save_data_file, which first makes sure the private folder exists and then
 * writes atomically through a callback that produces the bytes. Both loads go read_data_file, then
 * the decoder, then decoded, and fall back to an empty value at each step. A missing file is
 * quiet, while an unreadable or undecodable one logs a warning.
 */
#include "app/src/sync_files/data_files.h"

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "app/src/sync_files/conflict_store_json.h"
#include "app/src/sync_files/sync_files_log.h"
#include "app/src/sync_files/sync_manifest_json.h"
#include "app/src/paths/paths.h"
#include "base/files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// These four names are the single source for both the path helpers and the save messages.
constexpr const char* kManifestFile = "sync_manifest.json";
constexpr const char* kConflictsFile = "conflicts.json";
constexpr const char* kSentFolderDeletesFile = "folder_deletes_sent.json";
constexpr const char* kGoneBeforeServerMovesFile = "gone_before_server_moves.json";

// A folder error is returned as it is, while a failed atomic write is wrapped as "failed to write
// <name>" with the original error kept as its cause.
base::Status save_data_file(base::FileSystem& files, const fs::path& data_dir, const char* name,
                            const std::function<base::Status(const base::ByteSink&)>& produce) {
  QZ_TRY_VOID(ensure_private_dir(files, data_dir));
  if (auto written = base::write_file_atomically_from(files, data_dir / name, produce); !written) {
    return base::fail(std::string("failed to write ") + name, std::move(written).error());
  }
  return {};
}

// The file's bytes; nothing when it does not exist, or, with a warning,
// when it cannot be read.
std::optional<std::string> read_data_file(base::FileSystem& files, const fs::path& path) {
  // The early return happens only when info succeeds and reports nothing at the path. If info
  // itself fails, the read below is attempted and any failure is logged.
  if (auto found = files.info(path); found && !*found) return std::nullopt;
  auto bytes = base::read_whole_file(files, path);
  if (!bytes) {
    QZ_LOG_WARN(kLocalFilesLogTarget, "could not read {}, starting empty: {}", path.string(),
                base::format_error_chain(bytes.error()));
    return std::nullopt;
  }
  return std::move(*bytes);
}

// A damaged file must not pass unnoticed: an empty manifest turns the
// conflict check off, an empty list forgets every conflict.
template <typename T>
std::optional<T> decoded(const fs::path& path, base::Result<T> value) {
  // Only the decoder's message is logged; the caller then substitutes an empty value.
  if (!value) {
    QZ_LOG_WARN(kLocalFilesLogTarget, "could not decode {}, starting empty: {}", path.string(),
                value.error().message());
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace

fs::path sync_manifest_path(const fs::path& data_dir) { return data_dir / kManifestFile; }
fs::path conflicts_path(const fs::path& data_dir) { return data_dir / kConflictsFile; }
fs::path sent_folder_deletes_path(const fs::path& data_dir) { return data_dir / kSentFolderDeletesFile; }
fs::path gone_before_server_moves_path(const fs::path& data_dir) { return data_dir / kGoneBeforeServerMovesFile; }

std::array<fs::path, 3> sync_db_files(const fs::path& data_dir) {
  return {data_dir / "sync_state.db", data_dir / "sync_state.db-wal", data_dir / "sync_state.db-shm"};
}
fs::path sync_state_json_path(const fs::path& data_dir) { return data_dir / "sync_state.json"; }
fs::path reset_pending_marker_path(const fs::path& data_dir) {
  return data_dir / "sync_state.reset_pending";
}

base::Status save_manifest(base::FileSystem& files, const SyncManifest& manifest, const fs::path& data_dir) {
  return save_data_file(files, data_dir, kManifestFile,
                        [&](const base::ByteSink& sink) { return write_sync_manifest_json(manifest, sink); });
}

base::Status save_conflicts(base::FileSystem& files, const std::vector<ConflictRecord>& conflicts,
                            const fs::path& data_dir) {
  // The conflict text is built whole and handed to the sink in one call. The manifest is instead
  // written into the sink by its own encoder.
  const std::string text = conflict_store_to_json(conflicts);
  return save_data_file(files, data_dir, kConflictsFile, [&](const base::ByteSink& sink) { return sink(text); });
}

SyncManifest load_manifest(base::FileSystem& files, const fs::path& data_dir) {
  const fs::path path = sync_manifest_path(data_dir);
  const auto bytes = read_data_file(files, path);
  // A missing or unreadable file gives an empty manifest; read_data_file has already logged the
  // unreadable case.
  if (!bytes) return {};
  auto manifest = decoded(path, sync_manifest_from_json(*bytes));
  return manifest ? std::move(*manifest) : SyncManifest{};
}

std::vector<ConflictRecord> load_conflicts(base::FileSystem& files, const fs::path& data_dir) {
  const fs::path path = conflicts_path(data_dir);
  const auto bytes = read_data_file(files, path);
  if (!bytes) return {};
  auto store = decoded(path, conflict_store_from_json(*bytes));
  // Only the list is kept from the decoded store.
  return store ? std::move(store->conflicts) : std::vector<ConflictRecord>{};
}

}  // namespace quenzil::app
