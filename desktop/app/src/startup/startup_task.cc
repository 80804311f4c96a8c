#include "app/startup/startup_task.h"

#include <optional>
#include <string>
#include <utility>

#include "app/auth/auth_config_file.h"
#include "app/commands/setup_completeness.h"
#include "app/local_files/launch_location.h"
#include "app/settings/settings_file.h"
#include "base/files.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

constexpr const char* kAppLogTarget = "quenzil_tauri_lib";
constexpr const char* kCommandsLogTarget = "quenzil_tauri_lib::commands";
constexpr const char* kLoginArgument = "--minimized";

bool exists(const AppState& state, const std::filesystem::path& path, bool& known) {
  auto info = state.fs->info(path);
  known = info.has_value();
  return info && info->has_value();
}

base::Status write_marker(const AppState& state, const std::filesystem::path& marker) {
  (void)base::create_folders(*state.fs, state.data_dir);
  return base::write_file_atomically(*state.fs, marker, "");
}

// The first run turns launch at login on, once per data folder.
void apply_autostart_default(const AppState& state, LaunchAtLogin& entry) {
  const std::filesystem::path marker = state.data_dir / "autostart_initialized";
  bool known = false;
  if (exists(state, settings_file_path(state.data_dir), known) || !known) return;
  if (exists(state, marker, known) || !known) return;
  if (is_translocated()) {
    QZ_LOG_INFO(kCommandsLogTarget, "not enabling launch at login: running from a temporary location");
    return;
  }
  if (auto enabled = entry.enable(); enabled) {
    QZ_LOG_INFO(kCommandsLogTarget, "launch at login enabled (first run)");
  } else {
    QZ_LOG_WARN(kCommandsLogTarget, "could not enable launch at login: {}", enabled.error().message());
  }
  if (auto written = write_marker(state, marker); !written) {
    QZ_LOG_WARN(kCommandsLogTarget, "could not record the autostart default: {}",
                base::format_error_chain(written.error()));
  }
}

// An entry made by an older version is registered again in today's form.
void refresh_autostart_args(const AppState& state, LaunchAtLogin& entry) {
  if (is_translocated()) return;
  const std::filesystem::path marker = state.data_dir / "autostart_args_v1";
  bool known = false;
  if (exists(state, marker, known) || !known) return;
  if (auto enabled = entry.is_enabled(); enabled && *enabled) {
    if (auto again = entry.enable(); !again) {
      QZ_LOG_WARN(kCommandsLogTarget, "could not refresh the launch-at-login entry: {}", again.error().message());
      return;
    }
    QZ_LOG_INFO(kCommandsLogTarget, "launch-at-login entry refreshed with {}", kLoginArgument);
  }
  if (auto written = write_marker(state, marker); !written) {
    QZ_LOG_WARN(kCommandsLogTarget, "could not record the launch-at-login refresh: {}",
                base::format_error_chain(written.error()));
  }
}

void show(const StartupShell& shell) {
  if (shell.show_main_window) shell.show_main_window();
}

}  // namespace

void apply_saved_settings(const AppState& state) {
  const UserSettings settings = load_user_settings_or_defaults(*state.fs, state.data_dir);
  state.bandwidth_limits->set(BandwidthLimits{settings.download_bps_limit, settings.upload_bps_limit});
  state.sync_mode->set(settings.sync_mode);
  state.storage_budget_bytes->store(settings.storage_budget_bytes);
}

void run_startup_task(std::shared_ptr<AppHandle> app, const AppState& state, bool minimized,
                      const StartupShell& shell, SessionStarter& sessions) {
  apply_saved_settings(state);
  if (shell.launch_at_login != nullptr) {
    apply_autostart_default(state, *shell.launch_at_login);
    refresh_autostart_args(state, *shell.launch_at_login);
  }
  auto loaded = load_auth_config(auth_config_path_in(state.data_dir));
  if (!loaded) {
    QZ_LOG_ERROR(kAppLogTarget, "failed to load auth config: {}", base::format_error_chain(loaded.error()));
    show(shell);
    return;
  }
  if (!*loaded) {
    show(shell);
    return;
  }
  AuthConfig auth = std::move(**loaded);
  state.auth_config->set(auth);
  if (!passes_setup_test(auth)) {
    show(shell);
    return;
  }
  if (!minimized) show(shell);
  sessions.start(std::move(app), state, std::move(auth), /*download_limit=*/0, /*generation=*/0);
}

}  // namespace quenzil::app
