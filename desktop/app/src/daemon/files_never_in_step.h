// The start of a mirror-mode session finds the user's files that stand
// where the server has a file this folder never held (its item came before
// the client stopped, its bytes never came down), made while the client
// was not running. No watcher saw them made, the manifest has nothing of
// them for the start-up look, and the untracked discovery passes over them
// (the item index holds their paths): they are left to the folder's pass,
// as the local change handling leaves such a file the watcher tells of.
#pragma once

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// Notes, by key, each regular file of the sync folder (never through a
// link) at the path of a live server file that the manifest has no entry
// for, and that no queued move of the user's takes elsewhere or brings
// another item onto, in AppState::files_left_to_the_pass: the pass keeps
// it beside the server's file as a conflicted copy, or, should that file
// leave the path first (a colleague moved or deleted it), sends it up as
// a new file. A DEBUG line for each. Blocking, on the daemon's thread; the
// engine is held for each chunk of items read (ItemChunks) and once for
// the queued moves, the manifest once per chunk, never both.
void leave_files_never_in_step_to_the_pass(const DaemonSession& session, const engine::SharedEngine& engine);

}  // namespace quenzil::app
