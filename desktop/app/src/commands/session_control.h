// Starting, pausing, resuming and refreshing the sync session, and what the
// web interface polls about it: the commands start_sync, pause_sync,
// resume_sync, sync_now, get_status and is_setup_complete, and the two
// routines other commands and the tray share: spawn_daemon (a new session
// for an account) and request_refresh ("Sync now"). None holds two locks of
// the state at once; none waits for the daemon.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/status/status_snapshot.h"
#include "base/error.h"

namespace quenzil::app {

// Starts a new sync session for `config` and returns without waiting for
// it: takes the current download limit, moves the session generation on by
// one (the running session ends: its waits and server calls stop at once)
// and hands the account to the state's session starter, which runs the
// daemon supervisor with the new generation. Without a starter (a tool that
// runs no sessions) only the old session ends.
void spawn_daemon(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig config);

// The folders "Sync now" lists again for an index holding `paths`: the
// sync root ("") and the parent of every path, in byte order, each once.
std::vector<std::string> folders_to_refresh(const std::unordered_set<std::string>& paths);

// "Sync now": wakes the daemon if it is waiting at this moment (the wake-up
// is not kept), then asks the on-demand provider, when one runs, to list
// again the sync root and every folder that holds an indexed item, in byte
// order. Logs "sync now: requested a refresh". Never fails.
void request_refresh(const AppState& state);

// A new session for the stored account, then "auth:state_changed".
// Errors: "not authenticated" (signed out), "setup not complete — select
// spaces and sync folder first" (no token, no space or no sync folder).
base::Status start_sync(const std::shared_ptr<AppHandle>& app, const AppState& state);

// Sets the pause flag (the daemon sees it at the start of its next round)
// and shows "paused" at once (set_paused).
void pause_sync(const AppState& state);
// Clears the pause flag, shows the change at once and wakes the daemon once
// (kept if it is busy).
void resume_sync(const AppState& state);

// The status last published.
StatusSnapshot get_status(const AppState& state);
// Whether the stored account passes the setup test; false when signed out.
bool is_setup_complete(const AppState& state);

}  // namespace quenzil::app
