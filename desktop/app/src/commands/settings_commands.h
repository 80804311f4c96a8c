// The preferences window's settings: get_settings reads "settings.json"
// (the defaults when it is missing or does not decode) with launch at login
// as the desktop's entry says; save_settings applies a whole record to the
// running client and the desktop, writes the file, brings the on-demand
// provider in line with the sync mode and, when the mode changed, restarts
// the sync session from a reset local state.
#pragma once

#include <memory>

#include "app/src/settings/user_settings.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"
#include "base/error.h"

namespace quenzil::app {

// The file's record (or UserSettings{}), launchAtLogin replaced by whether
// the desktop's entry is in effect (false when that cannot be read). Never
// fails.
UserSettings get_settings(const AppState& state, LaunchAtLogin& launch_at_login);

// In this order: the launch-at-login entry enabled or disabled (its error
// fails the command with nothing changed); the bandwidth limits, the sync
// mode and the storage budget put into the state; "settings.json" written
// atomically in the data folder (its error fails the command; the values
// in memory stay new); the provider brought in line with the mode; and,
// when the mode differs from the one before, a full resync (its failure is
// only a warning).
base::Status save_settings(const AppState& state, CommandHost& host, const UserSettings& settings);

// Logs "files-on-demand: requested=<mode> effective=<mode>
// provider_compiled_in=true" (the effective one is the state's: mirror
// where on-demand mode is not available); in mirror mode stops a running
// provider ("sync mode is mirror — unregistering the CFAPI sync root"); in
// on-demand mode starts one when none runs. Failures are warnings.
void apply_files_on_demand_mode(const AppState& state, SyncMode requested);

// A reset of the local state (files and activity kept, pause kept) and a
// new session for the stored account. Errors: "not authenticated", "setup
// not complete — nothing to resync yet".
base::Status force_full_resync(const std::shared_ptr<AppHandle>& app, const AppState& state);

}  // namespace quenzil::app
