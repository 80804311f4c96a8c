/*
 * Runs the start-up sequence over the shared AppState: the saved settings go into the state first,
 * then two one-time launch-at-login steps, then the stored sign-in, which decides whether a
 * session starts and whether the window is shown. Each launch-at-login step is made one-time by an
 * empty marker file in the data folder. When the existence test for a marker fails, that step does
 * nothing at all. Markers are written with 0600, inside a folder made 0700 one part at a time.
 */
#include "app/src/startup/startup_task.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/src/auth/auth_config_file.h"
#include "app/src/account/setup_completeness.h"
#include "app/src/paths/paths.h"
#include "app/src/settings/settings_file.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

constexpr const char* kAppLogTarget = "quenzil_tauri_lib";
constexpr const char* kCommandsLogTarget = "quenzil_tauri_lib::commands";
constexpr const char* kAutostartMarker = "autostart_initialized";
constexpr const char* kAutostartArgsMarker = "autostart_args_v1";
constexpr uint32_t kMarkerPermissions = 0600;
constexpr uint32_t kDataDirPermissions = 0700;

// An empty callback, as in a process without windows, makes showing a no-op.
void show(const StartupShell& shell) {
  if (shell.show_main_window) shell.show_main_window();
}

// An empty callback counts as not translocated.
bool translocated(const StartupShell& shell) { return shell.is_translocated && shell.is_translocated(); }

// Whether `name` exists in the data folder; none when the test failed.
std::optional<bool> exists_in_data_dir(const AppState& state, const char* name) {
  // The outer result says whether the test itself worked and the inner optional whether the path
  // exists, so an error maps to none and a missing file to false.
  auto info = state.fs->info(state.data_dir / name);
  if (!info) return std::nullopt;
  return info->has_value();
}

// The data folder with its missing parents; failures are left to the
// marker's own write to report.
void make_data_dir(const AppState& state) {
  std::filesystem::path made;
  // Walks the path from its root one part at a time; for example, /home/u/data visits /, /home,
  // /home/u and /home/u/data, and creates each part reported missing. A part whose test errs is
  // skipped.
  for (const auto& part : state.data_dir) {
    made /= part;
    auto info = state.fs->info(made);
    if (info && !info->has_value()) base::ignore_result(state.fs->create_folder(made, kDataDirPermissions));
  }
}

base::Status write_marker(const AppState& state, const char* name) {
  make_data_dir(state);
  QZ_TRY(auto file, state.fs->create_file(state.data_dir / name, kMarkerPermissions));
  // The close result is what the caller sees; only the file's existence matters, not its content.
  return file->close();
}

}  // namespace

void apply_saved_settings(const AppState& state) {
  const UserSettings settings = load_user_settings_or_defaults(*state.fs, state.data_dir);
  state.bandwidth_limits->set(BandwidthLimits{settings.download_bps_limit, settings.upload_bps_limit});
  // The availability flag is passed in; the tests show on-demand becoming mirror while the flag is
  // false.
  state.sync_mode->set(effective_sync_mode(settings.sync_mode, state.on_demand_available->load()));
  state.storage_budget_bytes->store(settings.storage_budget_bytes);
}

bool minimized_flag(std::span<const std::string> args) {
  // Compares whole strings, so "--minimized=1" or "--Minimized" do not count, and the program's
  // path is searched as well.
  return std::ranges::find(args, std::string_view("--minimized")) != args.end();
}

void apply_autostart_default(const AppState& state, const StartupShell& shell) {
  if (shell.launch_at_login == nullptr) return;
  const auto settings_exist = exists_in_data_dir(state, "settings.json");
  // A missing settings.json marks a first run; if either existence test fails, nothing is done
  // rather than guessing.
  if (!settings_exist || *settings_exist) return;
  const auto marker_exists = exists_in_data_dir(state, kAutostartMarker);
  if (!marker_exists || *marker_exists) return;
  if (translocated(shell)) {
    QZ_LOG_INFO(kCommandsLogTarget, "not enabling launch at login: running from a temporary location");
    return;
  }
  if (auto enabled = shell.launch_at_login->enable(); enabled) {
    QZ_LOG_INFO(kCommandsLogTarget, "launch at login enabled (first run)");
  } else {
    QZ_LOG_WARN(kCommandsLogTarget, "could not enable launch at login: {}", enabled.error().message());
  }
  // The marker is written whether enabling worked or not, so the first-run default is tried only
  // once per data folder.
  if (auto written = write_marker(state, kAutostartMarker); !written) {
    QZ_LOG_WARN(kCommandsLogTarget, "could not record the autostart default: {}", written.error().message());
  }
}

void refresh_autostart_args(const AppState& state, const StartupShell& shell) {
  if (shell.launch_at_login == nullptr || translocated(shell)) return;
  const auto marker_exists = exists_in_data_dir(state, kAutostartArgsMarker);
  // Once its marker exists the refresh never runs again, even if the entry is changed later.
  if (!marker_exists || *marker_exists) return;
  const auto enabled = shell.launch_at_login->is_enabled();
  // A disabled entry, or a failed is_enabled, is left untouched, but the refresh is still recorded
  // as done.
  if (enabled && *enabled) {
    if (auto again = shell.launch_at_login->enable(); !again) {
      QZ_LOG_WARN(kCommandsLogTarget, "could not refresh the launch-at-login entry: {}", again.error().message());
      // Returning before the marker is written means the next start tries the refresh again.
      return;
    }
    QZ_LOG_INFO(kCommandsLogTarget, "launch-at-login entry refreshed with {}", "--minimized");
  }
  if (auto written = write_marker(state, kAutostartArgsMarker); !written) {
    QZ_LOG_WARN(kCommandsLogTarget, "could not record the launch-at-login refresh: {}", written.error().message());
  }
}

void run_startup_task(std::shared_ptr<AppHandle> app, const AppState& state, bool minimized,
                      const StartupShell& shell, SessionStarter& sessions) {
  // Settings come first, so the sync mode and limits are in the state before any session can
  // start.
  apply_saved_settings(state);
  apply_autostart_default(state, shell);
  refresh_autostart_args(state, shell);
  auto loaded = load_auth_config(*state.fs, auth_config_path(state.data_dir));
  if (!loaded) {
    QZ_LOG_ERROR(kAppLogTarget, "failed to load auth config: {}", base::format_error_chain(loaded.error()));
    show(shell);
    return;
  }
  // No stored sign-in: the window is shown even when minimized, so the user can sign in.
  if (!*loaded) {
    show(shell);
    return;
  }
  AuthConfig auth = std::move(**loaded);
  // Stored before the setup test, so an account that fails the test is still present in the state.
  state.auth_config->set(auth);
  if (!passes_setup_test(auth)) {
    show(shell);
    return;
  }
  // The session's first status is in place before the window can ask.
  sessions.start(std::move(app), state, std::move(auth), /*download_limit=*/0, /*generation=*/0);
  // Minimized hides the window only when a session was started; every earlier return shows it.
  if (!minimized) show(shell);
}

}  // namespace quenzil::app
