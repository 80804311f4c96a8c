// Putting a sync session together from a signed-in account: the one place
// a DaemonSession is made and the services it runs on are chosen, that
// turns an AuthConfig into the provider's configuration (the engine's is
// sync_engine_config, account_engine_config.h), loads the session's files
// into the state and starts on-demand mode. The session runner, the
// application's start-up, the developer tool and the benchmarks call these,
// so they all run the same session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/src/auth/auth_config.h"
#include "app/src/cfapi_provider/cfapi_provider_slot.h"
#include "app/src/daemon/daemon_config.h"
#include "app/src/daemon/daemon_session.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/ws_bridge/ws_bridge.h"
#include "base/error.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/spaces_and_tree.h"

namespace quenzil::app {

// The permissions a missing sync folder is created with (less the umask).
inline constexpr uint32_t kSyncFolderPermissions = 0755;

// What a process gives every session to run on: the files of the sync
// folder handed over to the local-change handling (handle_local_change,
// which queues their uploads), an on-demand provider on `provider_runtime`
// when one is given (none: on-demand sessions say so and go on without
// one), and live events connected as `bridge` says.
DaemonServices daemon_services(std::optional<cfapi::ProviderRuntime> provider_runtime, WsBridgeOptions bridge);

// The session of `auth` on `state` for session generation `generation`,
// told to `app`, with the fixed settings `config`, on `services`.
DaemonSession make_session(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth,
                           uint64_t generation, DaemonConfig config, DaemonServices services);

// The provider of the account's sync folder: the very folder the account
// names (whatever its bytes), shown and registered as "Quenzil" version
// "0.1.0" under the device's id, with the running program's icon, under
// This PC.
cfapi::ProviderConfig provider_config_for(const AuthConfig& auth);

// Whom a provider started for `auth` serves: its server (the sync address),
// user, token and sync folder.
ProviderOwner provider_owner_for(const AuthConfig& auth);

// The item index of `session`'s account: the selection sent and taken back
// (an empty one is answered with every space), every selected space's tree
// listed into the engine (breadth first, pages of 500) with each space's
// own item, the index rebuilt from the engine's items (under the engine's
// lock, from its map: no copy of it is made) and its size logged. Gives the
// listing's findings, each also logged as a warning. The engine is held,
// with the session's stop token, from the selection to the rebuild. The
// failure is the selection's, the selection read's, a listing's or a
// save's, unchanged; items recorded before it stay. Blocking.
base::Result<engine::TreeWalk> index_session_spaces(const DaemonSession& session, const engine::SharedEngine& engine);

// Replaces the state's manifest, then its conflict list, with what
// "sync_manifest.json" and "conflicts.json" in the state's data folder hold
// (empty when missing or damaged). One lock at a time, none during the reads.
void load_session_files(const AppState& state);

// On-demand mode for the account signed in now (the state's `auth_config`,
// not a session's copy): creates the sync folder, connects the provider's
// read engine, starts the provider on `runtime` with a backend over it,
// fills the sync root's top level with placeholders from the item index and
// turns the files the folder held before into placeholders
// (adopt_leftover_keys, bootstrap.h). What the folder holds that the server
// lacks (made while the client did not run, or waiting when it stopped) is
// taken up (take_up_waiting_creations, creation_retries.h): found in the
// same look at the folder before the mount covers it, so that no folder is
// listed through the provider at the start; walked through the mount only
// when a provider ran already. A provider already serving the same
// account and folder is kept. Failures
// (messages; the causes follow): "not signed in"; "could not create sync
// root <root>"; "provider read engine failed to connect"; "CFAPI provider
// failed to start". Placeholders that cannot be made are a warning only:
// the provider runs all the same. Blocking.
base::Status start_on_demand_mode(const AppState& state, const cfapi::ProviderRuntime& runtime);

}  // namespace quenzil::app
