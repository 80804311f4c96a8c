// The start of every sync session after the engine is connected and before
// the provider or the watcher starts: the item index is built
// (index_session_spaces, session_assembly.h), ordinary
// files the index knows are turned back into placeholders when a provider
// runs, and the sync folder's owner is recorded. The daemon start calls it
// once per run, and then applies the server's state to the folder (in
// mirror mode only after its look at the folder, so that what the user did
// while the client was not running is known first).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/src/daemon/daemon_session.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// Runs on the daemon's thread; blocks. The engine is held, with the
// session's stop token, from the selection to the index's rebuild: every server
// call of it ends when the session is superseded, and none outlasts the
// calls' idle limit. The failure is the selection's, the selection read's,
// a listing's or a save's, unchanged (the daemon tells a refused sign-in
// by it); items recorded before it stay. A space root that cannot be
// fetched, a leftover that cannot be adopted and an owner marker that
// cannot be written are warnings only.
base::Status bootstrap_session(const DaemonSession& session, const engine::SharedEngine& engine);

struct LeftoverAdoption {
  size_t leftovers = 0;  // ordinary files under keys the index knows
  size_t adopted = 0;    // of those, turned into placeholders
};

// Turns every ordinary file under `sync_root` whose key the item index
// knows back into a placeholder of its record, through the running
// provider (none runs: nothing is adopted). Logs what it did; blocking.
LeftoverAdoption adopt_leftover_files(const AppState& state, const std::filesystem::path& sync_root);

}  // namespace quenzil::app
