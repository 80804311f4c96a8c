/*
 * Links the state's file-backed values to its data folder. Saves pass the state's file system and
 * data_dir to the sync_files helpers. Loads read the file first and only then replace the state's
 * value. The gone-before-server-moves notes are copied out under their lock and written once it is
 * released.
 */
#include "app/src/state_services/session_files.h"

#include <map>
#include <string>
#include <utility>

#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/string_pairs_file.h"

namespace quenzil::app {

base::Status save_manifest(const AppState& state, const SyncManifest& manifest) {
  return save_manifest(*state.fs, manifest, state.data_dir);
}

base::Status save_conflicts(const AppState& state, const std::vector<ConflictRecord>& conflicts) {
  return save_conflicts(*state.fs, conflicts, state.data_dir);
}

void load_manifest_into(const AppState& state) {
  // Read before the lock: file work never holds a lock of the state.
  SyncManifest manifest = load_manifest(*state.fs, state.data_dir);
  state.manifest->set(std::move(manifest));
}

void load_conflicts_into(const AppState& state) {
  std::vector<ConflictRecord> conflicts = load_conflicts(*state.fs, state.data_dir);
  state.conflicts->set(std::move(conflicts));
}

// The copy is made inside the inner scope, so the lock is released before the file is written.
base::Status save_gone_before_server_moves(const AppState& state) {
  std::vector<StringPair> notes;
  {
    const auto gone = state.gone_before_server_moves->lock();
    notes.assign(gone->begin(), gone->end());
  }
  return save_string_pairs(*state.fs, gone_before_server_moves_path(state.data_dir), notes);
}

base::Status forget_gone_before_server_move(const AppState& state, const std::string& key) {
  // When no note had the key, a default-built status is returned and nothing is written.
  if (state.gone_before_server_moves->lock()->erase(key) == 0) return {};
  return save_gone_before_server_moves(state);
}

void load_gone_before_server_moves_into(const AppState& state) {
  std::map<std::string, std::string> notes;
  // insert_or_assign means a key the file lists twice keeps its later revision.
  for (auto& [key, revision] : load_string_pairs(*state.fs, gone_before_server_moves_path(state.data_dir))) {
    notes.insert_or_assign(std::move(key), std::move(revision));
  }
  *state.gone_before_server_moves->lock() = std::move(notes);
}

}  // namespace quenzil::app
