// The session files the client keeps in its data folder beside the state
// database: "sync_manifest.json" and "conflicts.json". Saved whole and
// atomically (a crash leaves the old file or the new one, never a torn one),
// and loaded once per daemon session. Also the names of the state files
// that a reset of the local state deletes, and of its pending-reset marker.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "app/src/sync_files/conflict_records.h"
#include "app/src/sync_files/sync_manifest.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// `data_dir` joined with "sync_manifest.json".
std::filesystem::path sync_manifest_path(const std::filesystem::path& data_dir);
// `data_dir` joined with "conflicts.json".
std::filesystem::path conflicts_path(const std::filesystem::path& data_dir);

// The state store's files in `data_dir`, in the order a reset deletes them:
// "sync_state.db", "sync_state.db-wal", "sync_state.db-shm".
std::array<std::filesystem::path, 3> sync_db_files(const std::filesystem::path& data_dir);
// `data_dir` joined with "sync_state.json", the older state file.
std::filesystem::path sync_state_json_path(const std::filesystem::path& data_dir);
// `data_dir` joined with "folder_deletes_sent.json", the folder deletes
// sent whose aftermath is still to be looked at.
std::filesystem::path sent_folder_deletes_path(const std::filesystem::path& data_dir);
// `data_dir` joined with "gone_before_server_moves.json", the synced files
// the folder's pass found gone from their paths as the server moved their
// items (AppState::gone_before_server_moves).
std::filesystem::path gone_before_server_moves_path(const std::filesystem::path& data_dir);
// `data_dir` joined with "sync_state.reset_pending": an empty file that says
// the store files are still to be deleted before the store is next opened.
std::filesystem::path reset_pending_marker_path(const std::filesystem::path& data_dir);

// Writes the manifest through `fs`, creating the data folder when missing
// (0700). A failed write is "failed to write sync_manifest.json" with the
// cause. The caller holds the manifest's lock, so the file shows one
// consistent state.
base::Status save_manifest(base::FileSystem& fs, const SyncManifest& manifest,
                           const std::filesystem::path& data_dir);

// Writes the conflict list the same way ("failed to write conflicts.json").
base::Status save_conflicts(base::FileSystem& fs, const std::vector<ConflictRecord>& conflicts,
                            const std::filesystem::path& data_dir);

// The saved manifest; empty when there is no file, or when it cannot be read
// or decoded (then with a warning: conflict protection is off until the next
// save).
SyncManifest load_manifest(base::FileSystem& fs, const std::filesystem::path& data_dir);

// The saved conflict list; empty when there is none or it cannot be read or
// decoded (then with a warning).
std::vector<ConflictRecord> load_conflicts(base::FileSystem& fs, const std::filesystem::path& data_dir);

}  // namespace quenzil::app
