// The small commands around the client's folders and build: opening the
// sync folder or the data folder in the file manager, what the build can
// do and where its log is, and the update commands (no update mechanism is
// configured: the check finds nothing newer and applying always fails).
#pragma once

#include <nlohmann/json.hpp>

#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"
#include "base/error.h"

namespace quenzil::app {

// Opens the signed-in account's sync folder through `host`: only an
// existing folder given as an absolute path, never created here. Errors:
// "not authenticated", "<folder> is not an existing folder", the host's.
base::Status open_sync_folder(const AppState& state, CommandHost& host);

// Creates the data folder when it is missing (a failure shows in the open
// that follows) and opens it through `host`; the host's error.
base::Status open_config_folder(const AppState& state, CommandHost& host);

// {"onDemandAvailable": B, "platform": "linux", "logPath": "<data folder>/logs/quenzil.log"}:
// this process's truth, B whether it has an on-demand file service (the
// FUSE mount). The page reads the platform only to word its note for a
// process without files on demand.
nlohmann::ordered_json sync_capabilities_json(const AppState& state);

// {"currentVersion": "0.1.0", "availableVersion": null, "releaseNotes": null, "isNewer": false}
nlohmann::ordered_json update_info_json();

// Always "auto-update not configured".
base::Status apply_update();

}  // namespace quenzil::app
