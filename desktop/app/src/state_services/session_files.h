// The manifest and the conflict list of the application state and their
// files in the state's data folder: the daemon start loads both into the
// state, the mirror pass, hydration, eviction and the conflict commands save
// them. Every file goes through the state's FileSystem.
#pragma once

#include <string>
#include <vector>

#include "app/src/sync_files/conflict_records.h"
#include "app/src/sync_files/sync_manifest.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// Save into "sync_manifest.json" and "conflicts.json" in `state.data_dir`;
// the caller holds the value's lock.
base::Status save_manifest(const AppState& state, const SyncManifest& manifest);
base::Status save_conflicts(const AppState& state, const std::vector<ConflictRecord>& conflicts);

// Replace the state's manifest, then its conflict list, with what the files
// hold (empty when missing or damaged). One lock at a time.
void load_manifest_into(const AppState& state);
void load_conflicts_into(const AppState& state);

// The state's notes of synced files the folder's pass found gone from their
// paths as the server moved their items (AppState::gone_before_server_moves)
// saved whole into "gone_before_server_moves.json" in `state.data_dir`
// (none: no file), and loaded from it in their place: a run that ends
// before the watcher's records of the user's changes came leaves them to
// the next start's look at the folder. Read under the lock, written after.
base::Status save_gone_before_server_moves(const AppState& state);
void load_gone_before_server_moves_into(const AppState& state);
// Takes the note of `key` out and saves the rest, when there was one: a
// note settled while the client runs must not come back at the next start.
base::Status forget_gone_before_server_move(const AppState& state, const std::string& key);

}  // namespace quenzil::app
