/*
 * Applies the preferences window's settings to the running client, the desktop and
 * "settings.json", and adjusts the on-demand provider to the effective sync mode. save_settings
 * captures the effective mode before storing the new one, so a restart through force_full_resync
 * happens only when that effective mode really changed. force_full_resync keeps the pause flag
 * across the local-state reset and hands the stored account to a new daemon.
 */
#include "app/src/commands/settings_commands.h"

#include "app/src/account/local_state_reset.h"
#include "app/src/account/setup_completeness.h"
#include "app/src/commands/commands_log.h"
#include "app/src/settings/settings_file.h"
#include "app/src/commands/session_control.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

}  // namespace

UserSettings get_settings(const AppState& state, LaunchAtLogin& launch_at_login) {
  UserSettings settings = load_user_settings_or_defaults(*state.fs, state.data_dir);
  // The file's launchAtLogin is ignored; the desktop entry decides, and an entry that cannot be
  // read counts as off.
  settings.launch_at_login = launch_at_login.is_enabled().value_or(false);
  return settings;
}

base::Status save_settings(const AppState& state, CommandHost& host, const UserSettings& settings) {
  LaunchAtLogin& launch_at_login = host.launch_at_login();
  // This step comes first, so a refused entry returns before any state or file is touched.
  QZ_TRY_VOID(settings.launch_at_login ? launch_at_login.enable() : launch_at_login.disable());
  state.bandwidth_limits->set(BandwidthLimits{settings.download_bps_limit, settings.upload_bps_limit});
  // Read before the new mode is stored, so the restart test below compares effective modes. Asking
  // for on-demand where it is unavailable, while mirror already runs, gives no restart.
  const SyncMode old_mode = state.sync_mode->get();
  state.sync_mode->set(effective_sync_mode(settings.sync_mode, state.on_demand_available->load()));
  state.storage_budget_bytes->store(settings.storage_budget_bytes);
  if (base::Status saved = save_user_settings(*state.fs, state.data_dir, settings); !saved) {
    // The step that failed and the operating system's reason, on one line.
    return base::fail(base::format_error_chain(saved.error()));
  }
  // Runs even when the mode is unchanged, so the provider line is logged on every successful save.
  apply_files_on_demand_mode(state, settings.sync_mode);
  const SyncMode new_mode = state.sync_mode->get();
  if (new_mode == old_mode) return {};
  QZ_LOG_INFO(kCommandsLogTarget, "sync mode changed to {}; restarting sync", sync_mode_log_text(new_mode));
  // The settings are already saved, so a failed restart is only logged and the command still
  // succeeds.
  if (base::Status restarted = force_full_resync(host.app(), state); !restarted) {
    QZ_LOG_WARN(kCommandsLogTarget, "restarting sync after a mode change failed: {}", restarted.error().message());
  }
  return {};
}

void apply_files_on_demand_mode(const AppState& state, SyncMode requested) {
  // Acts on the state's effective mode, not on the requested one, which appears only in the log
  // line.
  const SyncMode mode = state.sync_mode->get();
  QZ_LOG_INFO(kCommandsLogTarget, "files-on-demand: requested={} effective={} provider_compiled_in=true",
              sync_mode_log_text(requested), sync_mode_log_text(mode));
  // The provider counts as running when its slot has an owner.
  const bool running = state.cfapi_provider_slot->owner().has_value();
  if (mode == SyncMode::kMirror && running) {
    QZ_LOG_INFO(kCommandsLogTarget, "sync mode is mirror — unregistering the CFAPI sync root");
    state.cfapi_provider_slot->stop();
  }
  // On-demand mode's provider is started by the session the change
  // restarts: its daemon start brings the provider in line with the mode.
}

base::Status force_full_resync(const std::shared_ptr<AppHandle>& app, const AppState& state) {
  std::optional<AuthConfig> config = state.auth_config->get();
  if (!config) return base::fail("not authenticated");
  if (!passes_setup_test(*config)) return base::fail("setup not complete — nothing to resync yet");
  // Saved before the reset and stored again after it, so the pause after the resync equals the one
  // before, whatever the reset does to the flag.
  const bool paused = state.paused->load();
  QZ_TRY_VOID(reset_local_state(*app, state, ResetScope{}));
  state.paused->store(paused);
  // The account is moved into the new daemon; the reset and the new session together advance the
  // generation by two.
  spawn_daemon(app, state, std::move(*config));
  QZ_LOG_INFO(kCommandsLogTarget, "force full resync: daemon restarted for a full re-list (paused={})", paused);
  return {};
}

}  // namespace quenzil::app
