// The one state object of the process: a record of shared handles, each
// guarding one value on its own (a lock, an atomic or a notifier). Start-up
// creates it; every command, task and thread takes its own copy, and all
// copies see and change the same values. No code holds two of its locks at
// once except in the fixed orders: `engine` before the engine's own lock,
// the engine's lock before `placeholder_revisions`.
// Values live below this module (activity, status, settings, the engine's
// transfer registry); services that take the state live above it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/src/activity/activity_log.h"
#include "app/src/auth/auth_config.h"
#include "app/src/cfapi_provider/cfapi_provider_slot.h"
#include "app/src/index/item_index.h"
#include "app/src/sync_files/conflict_records.h"
#include "app/src/sync_files/placed_files.h"
#include "app/src/sync_files/sync_manifest.h"
#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/settings/sync_mode.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/browser_sign_in_slot.h"
#include "app/src/state/retry_schedule.h"
#include "app/src/state/session_starter.h"
#include "app/src/state/session_stops.h"
#include "app/src/status/status_snapshot.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/rt/guarded.h"
#include "base/rt/notify.h"
#include "base/rt/once_slot.h"
#include "base/rt/task_pool.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/transfer_throttle.h"
#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {

// Bytes per second; 0 = no limit.
struct BandwidthLimits {
  uint64_t download_bps = 0;
  uint64_t upload_bps = 0;
  bool operator==(const BandwidthLimits&) const = default;
};

template <typename T>
using Shared = std::shared_ptr<T>;

// The field set is fixed: copies may be taken and dropped freely, but no
// field is ever pointed at another value (the handles are const).
struct AppState {
  // A new state: signed out, no engine, an empty activity log (next id 1), a
  // fresh idle status made now on `clock`, not paused, nothing stored in the
  // notifiers, no transfers, no bandwidth limits, generation 0, onDemand (no
  // on-demand file service yet), no
  // storage budget, no running operations, no conflicts, an empty manifest,
  // no write-locked paths, an empty item index, no paths being applied, no
  // reported failures, no placeholder revisions, no provider, no browser
  // sign-in.
  // Everything it reads and writes goes through `fs`, in `data_dir` (the
  // data folder, resolved once at start-up: resolve_data_dir, absolute) and
  // the sync folder.
  static AppState create(std::shared_ptr<const base::Clock> clock,
                         std::shared_ptr<base::FileSystem> fs, std::filesystem::path data_dir);

  // The signed-in account; none when signed out.
  const Shared<rt::Guarded<std::optional<AuthConfig>>> auth_config;
  // The running session's engine; none while no session runs. Take the
  // handle out and release this lock before locking the engine.
  const Shared<rt::Guarded<std::optional<engine::SharedEngine>>> engine;
  const Shared<ActivityLog> activity_log;
  // The last status published.
  const Shared<rt::Guarded<StatusSnapshot>> status;
  // The user paused syncing; the daemon reads it at the start of each round.
  const Shared<std::atomic<bool>> paused;
  // The conflicts recorded, oldest first. Taken after `manifest` when both
  // are needed (the mirror pass's conflict check).
  const Shared<rt::Guarded<std::vector<ConflictRecord>>> conflicts;
  // The revision and hash of every file last put in step with the server.
  // May be taken with the main engine held (hydration reads an entry); so
  // nobody waits for the engine while holding it.
  const Shared<rt::Guarded<SyncManifest>> manifest;
  // Wakes the daemon: notify_one on resume and network changes (kept when
  // it is busy), notify_waiters on "Sync now" and resets.
  const Shared<rt::Notify> daemon_wake;
  // Cuts short the reconnect waits of the server connections.
  const Shared<rt::Notify> reconnect_now;
  // The uploads and downloads running now; the tray reads it.
  const Shared<engine::Transfers> transfers;
  const Shared<rt::Guarded<BandwidthLimits>> bandwidth_limits;
  // Keep every download, and every upload, under its limit together: the
  // bytes of each transfer are paced here as they move.
  const Shared<engine::TransferThrottle> download_throttle;
  const Shared<engine::TransferThrottle> upload_throttle;
  // The current sync session's number; a task that began under another one
  // ends at its next check. Moved on through advance_session_generation
  // (session_generation.h), which also ends the old session's waits.
  const Shared<std::atomic<uint64_t>> session_generation;
  // The stop tokens of the sessions, ended as the generation moves on.
  const Shared<SessionStops> session_stops;
  // The paths the client is writing itself; the file watcher skips them.
  const Shared<WriteLockedPaths> write_locked_paths;
  // The sync mode in effect: on-demand only where this process can serve it
  // (effective_sync_mode), else mirror.
  const Shared<rt::Guarded<SyncMode>> sync_mode;
  // Whether this process has an on-demand file service (the FUSE mount of
  // the sync folder could be made); set once at start-up.
  const Shared<std::atomic<bool>> on_demand_available;
  // 0 = no budget.
  const Shared<std::atomic<uint64_t>> storage_budget_bytes;
  // Which server item lives at which relative path; its own lock.
  const Shared<ItemIndex> item_index;
  // Relative paths whose mirror-mode download is being applied now; a second
  // application of the same path is skipped while one runs.
  const Shared<rt::Guarded<std::set<std::string>>> applying_paths;
  // Relative paths whose mirror-mode download or write failed and was
  // reported; a path is reported again only after a write of it succeeded.
  const Shared<rt::Guarded<std::set<std::string>>> reported_download_failures;
  // Mirror mode: synced files the folder's pass found gone from their paths
  // while the server had moved their items elsewhere (the user's delete or
  // rename of them still on its way from the watcher), the revision each
  // held by that path, until the record of the user's change takes it.
  const Shared<rt::Guarded<std::map<std::string, std::string>>> gone_before_server_moves;
  // Mirror mode: synced files the folder's pass found gone from their paths
  // as it took away what the server deleted, while the watcher still held
  // changes of the user's (a rename of them on its way), the manifest entry
  // each had by that path, until the record of the user's change takes it,
  // or the walk for untracked files finds the file where the start-up look
  // found it moved (found_moved_at_start): the delete wins for a file the
  // user only moved.
  const Shared<rt::Guarded<std::map<std::string, ManifestEntry>>> gone_before_server_deletes;
  // Mirror mode: the synced files the start-up look of this run found the
  // user had moved while the client was not running: by where each is now,
  // the manifest key it was synced at.
  const Shared<rt::Guarded<std::map<std::string, std::string>>> found_moved_at_start;
  // Mirror mode: files the user moved into a folder a colleague deleted
  // meanwhile, whose move the server refused, found gone from where the
  // user put them (the user's delete of them still on its way from the
  // watcher): by that key, the item, which the server keeps at its old
  // place, and the revision the user had, until the record of the delete
  // takes it.
  const Shared<rt::Guarded<std::map<std::string, std::pair<std::string, std::string>>>> refused_moves_gone_here;
  // Mirror mode: folders a colleague moved whose files the folder's pass
  // followed, left here at their old path because they held files the
  // state does not know (the user's changes on their way from the
  // watcher): by the old path, the folder's item, until a new file there
  // is taken to where the folder is now, or the old folder is gone.
  const Shared<rt::Guarded<std::map<std::string, std::string>>> folders_moved_away;
  // Mirror mode: what the start-up look followed before the first folder
  // pass: by key, each folder it took a file edited while the client was
  // stopped out of, to where a colleague moved the file, and the folders it
  // made here for such files. The next pass takes them as followed by its
  // own moves, so that new files whose uploads wait in the queue there
  // follow too.
  const Shared<rt::Guarded<std::map<std::string, std::set<std::string>>>> folders_followed_at_start;
  // Mirror mode: folders the server deleted that the folder's pass kept
  // here for what the user has in them, by key, until a pass finds a
  // folder of the server's there again or none here: a rename of the
  // user's in one is never taken for one made in a folder a colleague
  // moved.
  const Shared<rt::Guarded<std::set<std::string>>> deleted_folders_kept;
  // Mirror mode: files whose watcher record of an edit found them gone, by
  // key: moved on (the file, or a folder above it) before the cycle came to
  // the record. Kept across cycles until the record of where they went
  // hands them over there, or that of their removal comes; the edit would
  // otherwise never go up.
  const Shared<rt::Guarded<std::vector<std::string>>> edits_gone_before_their_move;
  // Mirror mode: files of the user's at a path where the server has a file
  // whose bytes this folder never held, their change left to the folder's
  // pass (which keeps them beside the server's as a conflicted copy), by
  // key, until that is done or they are gone. Should the server's file
  // leave the path first (moved or deleted by a colleague), nothing is left
  // to keep them beside: the pass sends them up as new files.
  const Shared<rt::Guarded<std::set<std::string>>> files_left_to_the_pass;
  // Mirror mode: each file the last folder pass placed (downloaded, or
  // moved after its item), by key, as the pass left it; the next cycle
  // compares the folder with it, for what the user did while the pass hid
  // those paths from the watcher.
  const Shared<rt::Guarded<PlacedFiles>> placed_by_pass;
  // The revision each item's placeholder was last brought to or found at,
  // by item id: only items whose revision moved are looked at again. A
  // saved file's upload records the revision it committed under the
  // engine's lock, in the step that gives the engine that revision.
  const Shared<rt::Guarded<std::map<std::string, std::string>>> placeholder_revisions;
  // Item ids whose placeholder update failed or met a local edit, and was
  // reported; reported again only after a later update of it succeeded.
  const Shared<rt::Guarded<std::set<std::string>>> reported_refresh_problems;
  // On-demand operations running now; the status refresh shows "syncing"
  // while it is above 0.
  const Shared<std::atomic<uint64_t>> active_operations;
  // Keys of provider writes whose failure was reported, so each is reported once.
  const Shared<rt::Guarded<std::set<std::string>>> failing_provider_writes;
  // On-demand mode: files and folders made in the file manager that the
  // server could not take yet (unreachable, or their folder not there yet),
  // by key, each tried again by the daemon once its back-off has passed.
  // The status counts them as changes waiting for a retry.
  const Shared<rt::Guarded<RetrySchedule>> creation_retries;
  // The browser sign-in that runs, so that the interface can cancel it.
  const Shared<BrowserSignInSlot> browser_sign_in;

  // The running on-demand provider and whom it serves; empty in mirror mode
  // and while signed out. What a provider runs on (the file service, its
  // pool) must outlive it: stop it, or drop the last state copy, first.
  const Shared<CfApiProviderSlot> cfapi_provider_slot;

  // What starts sync sessions, stored once by the start-up; empty in a
  // process that runs none.
  const Shared<rt::OnceSlot<std::shared_ptr<SessionStarter>>> session_starter;
  // The shell's handle, stored once by the set-up step; empty before it (and
  // in a process without a window): code that needs it then skips that work.
  const Shared<rt::OnceSlot<std::shared_ptr<AppHandle>>> app_handle_slot;
  // The time of everything the state's services stamp and wait for.
  const std::shared_ptr<const base::Clock> clock;
  // The one way to the file system for everything but SQLite.
  const std::shared_ptr<base::FileSystem> fs;
  // The data folder: "auth.json", "settings.json", the state database, the
  // manifest, the conflicts, the logs. Absolute; never re-read from the
  // environment after start-up.
  const std::filesystem::path data_dir;
  // Runs the short tasks spawned on the state's behalf (status refreshes).
  const Shared<rt::TaskPool> tasks;
};

}  // namespace quenzil::app
