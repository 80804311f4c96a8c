// The application's start-up task, the same with a window and without: the
// saved settings into the state, the launch-at-login entry in its expected
// form (once per data folder), the stored sign-in loaded, the main window
// shown unless a set-up account was started minimized, and, for a set-up
// account, the first sync session (generation 0). The set-up step of the
// window program and the windowless application run it once.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/state/session_starter.h"

namespace quenzil::app {

// What the start-up asks of the desktop shell.
struct StartupShell {
  // Shows the window "main"; empty in a process without windows.
  std::function<void()> show_main_window;
  // The desktop's launch-at-login entry; none in a process that must not
  // touch it (the steps that keep it in form are skipped).
  LaunchAtLogin* launch_at_login = nullptr;
  // Whether the program runs from a temporary location (its own path
  // unknown): the entry is then neither made nor refreshed.
  std::function<bool()> is_translocated;
};

// The first-run default: with neither "settings.json" nor
// "autostart_initialized" in the data folder, enables launch at login (INFO
// "launch at login enabled (first run)", or WARN "could not enable launch at
// login: {}") and writes the marker (WARN "could not record the autostart
// default: {}"). From a temporary location: INFO "not enabling launch at
// login: running from a temporary location", no marker.
void apply_autostart_default(const AppState& state, const StartupShell& shell);

// Once per data folder ("autostart_args_v1"): an enabled entry is written
// again so that it carries "--minimized" (INFO "launch-at-login entry
// refreshed with --minimized"; a failure is WARN "could not refresh the
// launch-at-login entry: {}" and leaves no marker, so it is tried again).
void refresh_autostart_args(const AppState& state, const StartupShell& shell);

// The download and upload limits, the sync mode and the storage budget of
// "settings.json" in the state's data folder into the state, each under its
// own lock; the defaults (no limits, on-demand, no budget) when the file is
// missing or does not decode, silently.
void apply_saved_settings(const AppState& state);

// Whether `args` (the program's path first) hold "--minimized" exactly.
bool minimized_flag(std::span<const std::string> args);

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
