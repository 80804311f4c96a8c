// Brings the sync folder in line with the server after a pull: the daemon
// cycle calls apply_server_changes after every successful pull (and the
// session bootstrap once); the pass reads every item of the engine, not a
// list of changes, and compares each with the folder, so what fails now is
// tried again on the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "app/src/state/app_state.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// Told how many of the server's files a pass has still to bring into the
// folder: once it has counted them (when there are any), then one less as
// each is done, and 0 at its end. Called on the pass's thread.
using FilesLeft = std::function<void(uint64_t left)>;

// Whether the file watcher holds changes of the folder that the daemon has
// not taken yet, or the folder's walk found files it takes up at its next
// look (a delete or move of a file may be among them). Called on the pass's
// thread.
using LocalChangesWaiting = std::function<bool()>;

// Reads the state's sync mode, then runs the mirror pass (mirror_pass.h,
// `download_limit` in bytes per second, 0 = none, `files_left` told how
// far it got; none: nobody is told; `local_changes_waiting` asked before a
// file the user took away is brought back; none: nothing waits) or the
// on-demand pass (on_demand_pass.h) over the engine's items as they are
// then, read a chunk at a time (item_chunks.h); `sync_root` is the
// session's sync folder. Never fails: every problem is logged, and reported
// where the user must know. True when the mirror pass left a file for a
// later pass, which is then owed even if nothing else changes.
// Blocking, on the daemon's thread; `engine` is the session's main engine,
// not held by the caller. Activity entries go through the state's shell
// handle (none without one).
bool apply_server_changes(const AppState& state, const engine::SharedEngine& engine,
                          const std::filesystem::path& sync_root, uint64_t download_limit,
                          const FilesLeft& files_left = {}, const LocalChangesWaiting& local_changes_waiting = {});

}  // namespace quenzil::app
