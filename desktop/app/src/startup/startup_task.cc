#include "app/startup/startup_task.h"

#include <optional>
#include <string>
#include <utility>

#include "app/auth/auth_config_file.h"
#include "app/commands/setup_completeness.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

constexpr const char* kAppLogTarget = "quenzil_tauri_lib";

void show(const StartupShell& shell) {
  if (shell.show_main_window) shell.show_main_window();
}

}  // namespace

void apply_saved_settings(const AppState& state) {
  // SEAM(settings): the reader of "settings.json" lands with the settings
  // commands; until then the defaults stand.
  (void)state;
}

void run_startup_task(std::shared_ptr<AppHandle> app, const AppState& state, bool minimized,
                      const StartupShell& shell, SessionStarter& sessions) {
  apply_saved_settings(state);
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
