/*
 * Connects the application state to its files in the data folder. The argument-free calls fill in
 * app_data_dir(), and the load calls read a file first and then replace one value of the state.
 */
#include "app/local_state/session_files.h"

#include "app/local_files/data_files.h"
#include "app/paths/paths.h"

namespace quenzil::app {

// Same file names as in data_files.cc, resolved against the application's data folder.
std::filesystem::path sync_manifest_path() { return sync_manifest_path(app_data_dir()); }

std::filesystem::path conflicts_path() { return conflicts_path(app_data_dir()); }

base::Status save_manifest(const SyncManifest& manifest) {
  return save_manifest(manifest, app_data_dir());
}

base::Status save_conflicts(const std::vector<ConflictRecord>& conflicts) {
  return save_conflicts(conflicts, app_data_dir());
}

void load_manifest_into(const AppState& state, const std::filesystem::path& data_dir) {
  // Read before the lock: file work never holds a lock of the state.
  SyncManifest manifest = load_manifest(data_dir);
  // set replaces the whole manifest. When the file was missing or damaged, the state gets an empty
  // manifest.
  state.manifest->set(std::move(manifest));
}

void load_conflicts_into(const AppState& state, const std::filesystem::path& data_dir) {
  // As above, the file is read before the conflict list's lock is taken.
  std::vector<ConflictRecord> conflicts = load_conflicts(data_dir);
  state.conflicts->set(std::move(conflicts));
}

}  // namespace quenzil::app
