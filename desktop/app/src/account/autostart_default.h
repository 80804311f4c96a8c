// Launch at login at start-up, once per data folder: switched on at the
// first run ("autostart_initialized"), and an entry made by an older
// version registered again in its current form with "--minimized"
// ("autostart_args_v1"). A program started from a temporary location (a
// mounted image, an unpacked download) never registers itself: the entry
// would point at a path that goes away. Blocking (small files).
#pragma once

#include <filesystem>
#include <optional>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/state/app_state.h"

namespace quenzil::app {

inline constexpr const char* kAutostartInitializedMarker = "autostart_initialized";
inline constexpr const char* kAutostartArgsMarker = "autostart_args_v1";

// Whether `program` (the running executable; none when it cannot be told)
// runs from a temporary location: unknown, or under /tmp or /var/tmp.
bool runs_from_temporary_location(const std::optional<std::filesystem::path>& program);

// The first-run default: only when the data folder holds neither
// "settings.json" nor the marker. Enables the entry (INFO "launch at login
// enabled (first run)", or WARN "could not enable launch at login: {}") and
// writes the marker either way (WARN "could not record the autostart
// default: {}" when it cannot). From a temporary location: INFO "not
// enabling launch at login: running from a temporary location", no marker.
void apply_autostart_default(const AppState& state, LaunchAtLogin& launch_at_login,
                             const std::optional<std::filesystem::path>& program);

// The one-time refresh: unless the marker exists, an entry in effect is
// registered anew (INFO "launch-at-login entry refreshed with --minimized";
// WARN "could not refresh the launch-at-login entry: {}" and no marker, so
// the next start tries again); then the marker is written (WARN "could not
// record the launch-at-login refresh: {}"). Nothing from a temporary
// location.
void refresh_autostart_args(const AppState& state, LaunchAtLogin& launch_at_login,
                            const std::optional<std::filesystem::path>& program);

}  // namespace quenzil::app
