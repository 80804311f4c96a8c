// Puts the process back to having no local sync state: the running sync
// session is made stale and woken so that it ends, the engine, status,
// conflicts, manifest (and on request the activity log) are dropped, and on
// request the state files in the state's data folder are deleted (through
// the state's FileSystem). Sign-in, sign-out,
// the folder, space and sync-mode changes and the full resync run it before
// a new session may start. The account ("auth.json", `auth_config`) is
// never touched.
#pragma once

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

struct ResetScope {
  // Delete the store's files, "sync_state.json", "sync_manifest.json",
  // "conflicts.json", "expired_session.json" and "folder_deletes_sent.json"
  // in the data folder.
  bool delete_state_files = false;
  bool clear_activity = false;
};

// In this order: a new session generation, not paused, every waiter of
// `daemon_wake` woken, no engine, a fresh idle status, no conflicts, an
// empty manifest, (clear_activity) an empty activity log whose ids go on
// counting, no paths being applied, no refreshed and no deferred
// placeholders; then (delete_state_files) the store's three files, each of which
// may stay behind with a warning and the marker "sync_state.reset_pending"
// so that the next daemon start deletes it, then the five JSON files; then
// "sync:status_changed" with a fresh idle status.
//
// The in-memory reset always takes effect. Errors, as texts for the web
// interface: "recording the pending state reset failed: <os text>" when the
// marker cannot be written, the operating system's text when a JSON file
// cannot be deleted; both end the reset before the event. Blocking: a
// stale session is given up to 10 s to let go of the store before its files
// go (they are left to the next start when it does not), and a file that
// resists deletion is retried for about 5 s, on `state.clock`.
base::Status reset_local_state(AppHandle& app, const AppState& state, ResetScope scope);

}  // namespace quenzil::app
