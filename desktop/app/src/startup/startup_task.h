// The application's start-up task, the same with a window and without: the
// saved settings into the state, the launch-at-login entry in its expected
// form (once per data folder), the stored sign-in loaded, the main window
// shown unless a set-up account was started minimized, and, for a set-up
// account, the first sync session (generation 0). The set-up step of the
// window program and the windowless application run it once.
#pragma once

#include <functional>
#include <memory>

#include "app/state/app_handle.h"
#include "app/state/app_state.h"
#include "app/state/session_starter.h"

namespace quenzil::app {

// What the start-up asks of the desktop shell.
struct StartupShell {
  // Shows the window "main"; empty in a process without windows.
  std::function<void()> show_main_window;
  // SEAM(desktop): the desktop's launch-at-login entry lands with the
  // settings commands.
};

// The download and upload limits, the sync mode and the storage budget of
// "settings.json" in the state's data folder into the state, each under its
// own lock; the defaults (no limits, on-demand, no budget) when the file is
// missing or does not decode, silently.
void apply_saved_settings(const AppState& state);

// Steps in order: the saved settings; the first-run launch-at-login default
// ("autostart_initialized"); the one-time refresh of the entry
// ("autostart_args_v1"); the sign-in from "auth.json" (unreadable: ERROR
// "failed to load auth config: <chain>", the window shown, nothing else);
// the window; and for an account that passes the setup test a session of
// generation 0 through `sessions`, with no download limit. Returns once the
// session is started. Blocking (small files).
void run_startup_task(std::shared_ptr<AppHandle> app, const AppState& state, bool minimized,
                      const StartupShell& shell, SessionStarter& sessions);

}  // namespace quenzil::app
