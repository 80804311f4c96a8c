// The manifest and the conflict list of the application state and their
// files in the data folder: the daemon start loads both into the state, the
// mirror pass, hydration, eviction and the conflict commands save them.
#pragma once

#include <filesystem>
#include <vector>

#include "app/local_files/conflict_records.h"
#include "app/local_files/sync_manifest.h"
#include "app/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// "sync_manifest.json" and "conflicts.json" in app_data_dir().
std::filesystem::path sync_manifest_path();
std::filesystem::path conflicts_path();

// Save into app_data_dir(); the caller holds the value's lock.
base::Status save_manifest(const SyncManifest& manifest);
base::Status save_conflicts(const std::vector<ConflictRecord>& conflicts);

// Replace the state's manifest, then its conflict list, with what the files
// hold (empty when missing or damaged). One lock at a time.
void load_manifest_into(const AppState& state, const std::filesystem::path& data_dir);
void load_conflicts_into(const AppState& state, const std::filesystem::path& data_dir);

}  // namespace quenzil::app
