#include "app/src/account/local_state_reset.h"

#include <string>
#include <utility>

#include "app/src/account/account_log.h"
#include "app/src/account/file_removal.h"
#include "app/src/account/store_release.h"
#include "app/src/auth/expired_session.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/placed_files.h"
#include "app/src/state/session_generation.h"
#include "base/files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Creates the marker empty, or empties it, for good: a crash after the
// reset returned must not lose it.
base::Status write_empty_marker(base::FileSystem& files, const fs::path& path) {
  if (auto written = base::write_file_atomically(files, path, ""); !written) {
    return std::unexpected(base::root_cause(written.error()));
  }
  return {};
}

void reset_in_memory(const AppState& state, bool clear_activity) {
  advance_session_generation(state);
  state.paused->store(false);
  state.daemon_wake->notify_waiters();
  {
    // The last reference may end the engine: let that happen outside the lock.
    auto engine = std::exchange(*state.engine->lock(), std::nullopt);
  }
  state.status->set(StatusSnapshot::fresh(*state.clock));
  state.conflicts->lock()->clear();
  state.manifest->set(SyncManifest{});
  if (clear_activity) state.activity_log->clear();
  state.applying_paths->lock()->clear();
  state.reported_download_failures->lock()->clear();
  state.placeholder_revisions->lock()->clear();
  state.reported_refresh_problems->lock()->clear();
  // What the mirror pass and the local changes noted of the folder, by
  // path, for the session's next cycles: kept, it would steer the next
  // session's first look at a folder it no longer describes.
  state.gone_before_server_moves->lock()->clear();
  state.gone_before_server_deletes->lock()->clear();
  state.refused_moves_gone_here->lock()->clear();
  state.folders_moved_away->lock()->clear();
  state.edits_gone_before_their_move->lock()->clear();
  state.files_left_to_the_pass->lock()->clear();
  state.folders_followed_at_start->lock()->clear();
  state.deleted_folders_kept->lock()->clear();
  state.found_moved_at_start->lock()->clear();
  state.placed_by_pass->set(PlacedFiles{});
}

base::Status delete_state_files(const AppState& state) {
  base::FileSystem& files = *state.fs;
  const fs::path& data_dir = state.data_dir;
  // A stopping daemon may still hold the store open: its files are deleted
  // once it let go (its lock is held meanwhile, so no session opens them
  // half deleted). What cannot go now is left to the next daemon start,
  // which deletes it before opening the store.
  bool store_file_left = false;
  const auto release = await_store_release(*state.clock, files, data_dir);
  if (!release || !*release) {
    QZ_LOG_WARN(kAccountLogTarget, "the sync state in {} is still in use; it will be reset on the next start",
                data_dir.string());
    store_file_left = true;
  } else {
    for (const fs::path& file : sync_db_files(data_dir)) {
      if (auto removed = remove_file_with_retry(files, *state.clock, file); !removed) {
        QZ_LOG_WARN(kAccountLogTarget, "could not delete {} yet ({}); it will be reset on the next start",
                    file.string(), removed.error().message());
        store_file_left = true;
      }
    }
  }
  if (store_file_left) {
    if (auto marked = write_empty_marker(files, reset_pending_marker_path(data_dir)); !marked) {
      return base::fail("recording the pending state reset failed: " + marked.error().message());
    }
  }
  for (const fs::path& file :
       {sync_state_json_path(data_dir), sync_manifest_path(data_dir), conflicts_path(data_dir),
        expired_session_path(data_dir), sent_folder_deletes_path(data_dir), gone_before_server_moves_path(data_dir)}) {
    QZ_TRY_VOID(remove_file_with_retry(files, *state.clock, file));
  }
  return {};
}

}  // namespace

base::Status reset_local_state(AppHandle& app, const AppState& state, ResetScope scope) {
  reset_in_memory(state, scope.clear_activity);
  if (scope.delete_state_files) QZ_TRY_VOID(delete_state_files(state));
  {
    // The fresh status stored by the reset, sent under the lock as every
    // status change is: in the order made.
    const auto status = state.status->lock();
    emit_json_event(app, "sync:status_changed", status_snapshot_json(*status));
  }
  return {};
}

}  // namespace quenzil::app
