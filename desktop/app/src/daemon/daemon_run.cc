#include "app/src/daemon/daemon_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/src/activity/activity_event.h"
#include "app/src/account/file_removal.h"
#include "app/src/daemon/account_engine_config.h"
#include "app/src/daemon/auth_failure.h"
#include "app/src/daemon/bootstrap.h"
#include "app/src/daemon/daemon_cycle.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/local_change_forwarder.h"
#include "app/src/sync_files/leftover_part_files.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/daemon/startup_recovery.h"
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
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

namespace {

constexpr const char* kCommandsLogTarget = "quenzil_tauri_lib::commands";
constexpr uint64_t kPendingResetPauseMs = 2000;
constexpr uint32_t kSyncFolderPermissions = 0755;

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
                                                  const engine::SyncEngineConfig& config) {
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
  engine::SharedEngine shared(std::move(*connected));
  state.engine->set(shared);
  return shared;
}

// The provider in line with the sync mode: stopped in mirror mode, started
// in on-demand mode unless one serves this account already.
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
    return;
  }
  if (auto started = start_on_demand_mode(state, *session.services.provider_runtime); !started) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "could not start the CFAPI provider: {}",
                base::format_error_chain(started.error()));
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
    // The watcher first: its channel closes, which ends the forwarder once
    // the run's channel no longer keeps it waiting for room.
    watcher.stop();
    if (changes) changes->close();
    forwarder = rt::NamedThread();
    bridge = rt::NamedThread();
  }

  rt::NamedThread bridge;
  FileWatcher watcher;
  rt::NamedThread forwarder;
  std::optional<rt::Receiver<LocalChange>> changes;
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
  if (auto made = base::create_folders(*state.fs, session.auth.sync_root, kSyncFolderPermissions); !made) {
    return base::fail("failed to create sync root at " + session.auth.sync_root.string(), std::move(made.error()));
  }
  if (!finish_pending_reset(session)) return {};
  // Part files an interrupted download left behind go before anything
  // reads the folder (a user's own file with the same suffix stays).
  (void)remove_leftover_part_files(*state.fs, session.auth.sync_root);  // it logs what it removed

  QZ_TRY(const engine::SharedEngine engine, connect_engine(session, engine_config));
  load_session_files(session.state);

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

  const SyncMode mode = state.sync_mode->get();
  QZ_LOG_INFO(kCommandsLogTarget, "files-on-demand: requested={} effective={} provider_compiled_in=true",
              sync_mode_log_text(mode), sync_mode_log_text(mode));
  align_provider(session);
  recover_missing_local_copies(session, engine);
  record_daemon_started(session);

  RunResources resources;
  resources.bridge = spawn_ws_bridge(session.app, state, session.auth.username,
                                     ws_url_for_server(session.auth.server_url), session.auth.bearer_token,
                                     session.generation, session.services.bridge);
  if (state.sync_mode->get() == SyncMode::kOnDemand) {
    QZ_LOG_INFO(kDaemonLogTarget, "on-demand mode: filesystem watcher not started (the OS provider owns the tree)");
  } else {
    QZ_TRY(StartedFileWatcher started, start_file_watcher(state.fs, session.auth.sync_root, state.write_locked_paths));
    auto [sender, receiver] = rt::make_channel<LocalChange>(kLocalChangeChannelCapacity);
    resources.watcher = std::move(started.watcher);
    resources.changes.emplace(std::move(receiver));
    resources.forwarder = spawn_local_change_forwarder(std::move(started.changes), state.daemon_wake,
                                                       std::move(sender));
  }

  return run_daemon_cycles(session, CycleSetup{.engine = engine,
                                               .sync_root_display = display_path(session.auth.sync_root),
                                               .local_changes = resources.changes ? &*resources.changes : nullptr});
}

}  // namespace quenzil::app
