#include "app/src/daemon/daemon_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/src/activity/activity_event.h"
#include "app/src/apply/server_changes.h"
#include "app/src/account/file_removal.h"
#include "app/src/daemon/account_engine_config.h"
#include "app/src/daemon/auth_failure.h"
#include "app/src/daemon/bootstrap.h"
#include "app/src/daemon/daemon_cycle.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/last_run_items.h"
#include "app/src/daemon/local_change_forwarder.h"
#include "app/src/sync_files/leftover_part_files.h"
#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/daemon/startup_recovery.h"
#include "app/src/daemon/startup_reconciliation.h"
#include "app/src/daemon/unsent_saves.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/paths/paths.h"
#include "app/src/watcher/file_watcher.h"
#include "app/src/watcher/local_change.h"
#include "app/src/ws_bridge/ws_address.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"
#include "base/rt/channel.h"
#include "base/rt/named_thread.h"
#include "base/rt/notify.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

namespace {

constexpr const char* kCommandsLogTarget = "quenzil_tauri_lib::commands";
constexpr uint64_t kPendingResetPauseMs = 2000;

// Finishes a reset that a sign-out could not complete: the store's three
// files go before the store is opened again. False when the session was
// superseded while a file still resisted.
bool finish_pending_reset(const DaemonSession& session) {
  const AppState& state = session.state;
  const std::filesystem::path marker = reset_pending_marker_path(state.data_dir);
  for (;;) {
    auto present = state.fs->info(marker);
    if (!present || !*present) return true;
    bool removed_all = true;
    for (const std::filesystem::path& file : sync_db_files(state.data_dir)) {
      if (auto removed = remove_file_with_retry(*state.fs, *state.clock, file); !removed) {
        QZ_LOG_WARN(kCommandsLogTarget, "pending sync state reset: could not delete {}: {}", file.string(),
                    removed.error().message());
        removed_all = false;
        break;
      }
    }
    if (removed_all) {
      // A marker left behind would reset the state again at the next start,
      // dropping what this session queues: say so rather than pass over it.
      if (auto unmarked = remove_file_with_retry(*state.fs, *state.clock, marker); !unmarked) {
        QZ_LOG_WARN(kCommandsLogTarget, "pending sync state reset: could not delete {}: {}", marker.string(),
                    unmarked.error().message());
      }
      QZ_LOG_INFO(kCommandsLogTarget, "applied the sync state reset left pending by the last sign-out");
      return true;
    }
    if (!session.is_current()) return false;
    (void)rt::sleep_for(*state.clock, kPendingResetPauseMs, session.stop_token());
  }
}

// The main engine over the data folder's store, with the one-time import of
// the older state file. The store holds one connection at a time: the
// engine a previous run left in the state is let go first.
base::Result<engine::SharedEngine> connect_engine(const DaemonSession& session,
                                                  const engine::SyncEngineConfig& config,
                                                  const std::shared_ptr<FilesLeftStatus>& files_left) {
  const AppState& state = session.state;
  {
    auto previous = std::exchange(*state.engine->lock(), std::nullopt);
  }
  const std::filesystem::path db = sync_db_files(state.data_dir)[0];
  QZ_LOG_INFO(kDaemonLogTarget, "connecting sync engine (db: {})", db.string());
  auto connected = engine::SyncEngine::connect_with_store(config, db, sync_state_json_path(state.data_dir),
                                                          *state.clock, *state.fs);
  if (!connected) return base::fail("failed to connect sync engine", std::move(connected.error()));
  for (const store::UnreadableMutation& unreadable : connected->unreadable_mutations()) {
    QZ_LOG_WARN(kDaemonLogTarget, "queued change {} cannot be read and stays stored: {}",
                unreadable.mutation_id, unreadable.error.message());
  }
  // The uploads the push sends show among the running transfers and keep
  // to the upload limit the user set; the status tells how many changes
  // are left to push.
  connected->set_upload_watch(engine::UploadWatch{
      .transfers = state.transfers,
      .throttle = state.upload_throttle,
      .limit_bps = [limits = state.bandwidth_limits] { return limits->get().upload_bps; },
      // Weak: the status holds the state, which holds the engine; the run owns the status.
      .queue_left =
          [status = std::weak_ptr<FilesLeftStatus>(files_left)](uint64_t left) {
            if (const auto alive = status.lock()) alive->set_uploads_left(left);
          },
      // Set by the mirror-mode drain for its pass (queue_drain.h).
      .uploads_taken = nullptr,
      .delete_check = nullptr,
  });
  engine::SharedEngine shared(std::move(*connected));
  state.engine->set(shared);
  return shared;
}

// On-demand mode without a file service that serves it: the session runs in
// mirror mode (the interface says on-demand mode is not available) rather
// than leave an empty folder that says "Up to date".
void fall_back_to_mirror(const AppState& state) {
  QZ_LOG_WARN(kCfApiProviderLogTarget, "files-on-demand is not available here: the session runs in mirror mode");
  state.on_demand_available->store(false);
  state.sync_mode->set(SyncMode::kMirror);
}

// The provider in line with the sync mode: stopped in mirror mode, started
// in on-demand mode unless one serves this account already; mirror mode
// where none can be started.
void align_provider(const DaemonSession& session) {
  const AppState& state = session.state;
  const SyncMode mode = state.sync_mode->get();
  const std::optional<ProviderOwner> running = state.cfapi_provider_slot->owner();
  if (mode == SyncMode::kMirror) {
    if (running) {
      QZ_LOG_INFO(kCfApiProviderLogTarget, "sync mode is mirror \xE2\x80\x94 unregistering the CFAPI sync root");
      state.cfapi_provider_slot->stop();
    }
    return;
  }
  const std::optional<AuthConfig> current = state.auth_config->get();
  if (running && current && *running == provider_owner_for(*current)) return;
  if (!session.services.provider_runtime) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "could not start the CFAPI provider: {}",
                "this process has no on-demand file service");
    fall_back_to_mirror(state);
    return;
  }
  if (auto started = start_on_demand_mode(state, *session.services.provider_runtime); !started) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "could not start the CFAPI provider: {}",
                base::format_error_chain(started.error()));
    fall_back_to_mirror(state);
  }
}

void record_daemon_started(const DaemonSession& session) {
  const AppState& state = session.state;
  ActivityEvent started;
  started.id = state.activity_log->take_id();
  started.at = base::rfc3339_now(*state.clock);
  started.kind = ActivityKind::kDaemonStarted;
  state.activity_log->push(started);
  emit_json_event(*session.app, "sync:activity", activity_event_json(started));
}

// What a run has started; all of it is stopped and joined when the run
// returns, whichever way.
struct RunResources {
  RunResources() = default;
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
  ~RunResources() {
    // The client's writes no longer wait for the watcher, then the watcher
    // goes: its channel closes, which ends the forwarder once the run's
    // channel no longer keeps it waiting for room.
    if (locked_paths) locked_paths->clear_watcher(watch_backlog.get());
    watcher.stop();
    if (changes) changes->close();
    forwarder = rt::NamedThread();
    bridge = rt::NamedThread();
  }

  rt::NamedThread bridge;
  FileWatcher watcher;
  rt::NamedThread forwarder;
  std::optional<rt::Receiver<LocalChange>> changes;
  std::shared_ptr<WatchBacklog> watch_backlog;
  std::shared_ptr<WriteLockedPaths> locked_paths;
};

}  // namespace

base::Status run_daemon(const DaemonSession& session) {
  const AppState& state = session.state;
  if (!session.is_current()) {
    QZ_LOG_INFO(kDaemonLogTarget, "daemon start skipped for stale session generation {}", session.generation);
    return {};
  }
  const engine::SyncEngineConfig engine_config = sync_engine_config(session.auth);
  QZ_LOG_INFO(kDaemonLogTarget, "gRPC: {}", engine_config.server_url);
  // A mount of the on-demand service that a killed run left over the folder
  // answers nothing ("Transport endpoint is not connected"): it goes first.
  if (auto detached = cfapi::platform::detach_dead_mount(session.auth.sync_root); !detached) {
    QZ_LOG_WARN(kDaemonLogTarget, "{}", base::format_error_chain(detached.error()));
  }
  if (auto made = base::create_folders(*state.fs, session.auth.sync_root, kSyncFolderPermissions); !made) {
    return base::fail("failed to create sync root at " + session.auth.sync_root.string(), std::move(made.error()));
  }
  if (!finish_pending_reset(session)) return {};
  // Part files an interrupted download left behind go before anything
  // reads the folder (a user's own file with the same suffix stays).
  (void)remove_leftover_part_files(*state.fs, session.auth.sync_root);  // it logs what it removed

  const auto files_left =
      std::make_shared<FilesLeftStatus>(state, session.app, session.generation, display_path(session.auth.sync_root));
  QZ_TRY(const engine::SharedEngine engine, connect_engine(session, engine_config, files_left));
  load_session_files(session.state);

  // The item map as the last run left it, before the walk below brings it
  // in line with the server: the start-up look in mirror mode finds by it
  // the items a colleague moved and edited meanwhile.
  LastRunItems last_run;
  if (state.sync_mode->get() == SyncMode::kMirror) last_run = LastRunItems::read(engine, session.stop_token());
  QZ_LOG_INFO(kDaemonLogTarget, "bootstrapping selected spaces\xE2\x80\xA6");
  if (auto booted = bootstrap_session(session, engine); !booted) {
    if (!session.is_current()) return {};
    if (is_auth_error(booted.error())) {
      handle_auth_failure(booted.error().message(), *session.app, state, session.auth);
      return {};
    }
    return base::fail("failed during sync bootstrap", std::move(booted.error()));
  }
  QZ_LOG_INFO(kDaemonLogTarget, "bootstrap complete");
  if (!session.is_current()) {
    QZ_LOG_INFO(kDaemonLogTarget, "daemon for stale session generation {} stopping before provider start",
                session.generation);
    return {};
  }

  const SyncMode requested = state.sync_mode->get();
  // In mirror mode the server's state comes down only after the folder was
  // looked at (below): a file the user deleted meanwhile must go up as a
  // delete, not come down again.
  if (requested != SyncMode::kMirror) {
    apply_server_changes(state, engine, session.auth.sync_root, session.download_limit_now());
  }
  align_provider(session);
  // Mirror mode too where on-demand mode could not start.
  const SyncMode mode = state.sync_mode->get();
  const bool mirror = mode == SyncMode::kMirror;
  QZ_LOG_INFO(kCommandsLogTarget, "files-on-demand: requested={} effective={} provider_compiled_in=true",
              sync_mode_log_text(requested), sync_mode_log_text(mode));

  RunResources resources;
  if (mirror) {
    // The watcher first, so that nothing done from now on is missed, then
    // the folder as the user left it while the client did not run.
    QZ_TRY(StartedFileWatcher started, start_file_watcher(state.fs, session.auth.sync_root, state.write_locked_paths));
    auto [sender, receiver] = rt::make_channel<LocalChange>(kLocalChangeChannelCapacity);
    resources.watcher = std::move(started.watcher);
    resources.watch_backlog = std::move(started.backlog);
    // The client's own writes stay hidden until the watcher has read their
    // events, however late a busy machine lets it.
    resources.locked_paths = state.write_locked_paths;
    state.write_locked_paths->set_watcher(resources.watch_backlog);
    resources.changes.emplace(std::move(receiver));
    resources.forwarder = spawn_local_change_forwarder(std::move(started.changes), state.daemon_wake,
                                                       std::move(sender));
    reconcile_local_folder(session, engine, std::move(last_run));
  } else {
    recover_missing_local_copies(session, engine);
    send_unsent_saves(session, engine);
  }
  record_daemon_started(session);
  resources.bridge = spawn_ws_bridge(session.app, state, session.auth.username,
                                     ws_url_for_server(session.auth.server_url), session.auth.bearer_token,
                                     session.generation, session.services.bridge);
  if (mirror) {
    // The first cycle at once: its drain sends what the look queued, then
    // its pass brings down what the folder lacks (the start's recovery).
    state.daemon_wake->notify_one();
  } else {
    QZ_LOG_INFO(kDaemonLogTarget, "on-demand mode: filesystem watcher not started (the OS provider owns the tree)");
  }

  return run_daemon_cycles(session, CycleSetup{.engine = engine,
                                               .sync_root_display = display_path(session.auth.sync_root),
                                               .local_changes = resources.changes ? &*resources.changes : nullptr,
                                               .watch_backlog = resources.watch_backlog,
                                               .files_left = files_left});
}

}  // namespace quenzil::app
