// Putting a sync session together from a signed-in account: the one place
// that turns an AuthConfig into the provider's configuration (the engine's
// is sync_engine_config, account_engine_config.h), loads the session's
// files into the state and starts on-demand mode. The daemon start, the
// developer tool and the benchmarks call these, so they all run the same
// session.
#pragma once

#include "app/src/auth/auth_config.h"
#include "app/src/cfapi_provider/cfapi_provider_slot.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"

namespace quenzil::app {

// The provider of the account's sync folder: its path as text (bytes that
// are not UTF-8 as U+FFFD), shown and registered as "Quenzil" version
// "0.1.0" under the device's id, with the running program's icon, under
// This PC.
cfapi::ProviderConfig provider_config_for(const AuthConfig& auth);

// Whom a provider started for `auth` serves: its server (the sync address),
// user, token and sync folder.
ProviderOwner provider_owner_for(const AuthConfig& auth);

// Replaces the state's manifest, then its conflict list, with what
// "sync_manifest.json" and "conflicts.json" in the state's data folder hold
// (empty when missing or damaged). One lock at a time, none during the reads.
void load_session_files(const AppState& state);

// On-demand mode for the account signed in now (the state's `auth_config`,
// not a session's copy): creates the sync folder, connects the provider's
// read engine, starts the provider on `runtime` with a backend over it and
// fills the sync root's top level with placeholders from the item index. A
// provider already serving the same account and folder is kept. Failures
// (messages; the causes follow): "not signed in"; "could not create sync
// root <root>"; "provider read engine failed to connect"; "CFAPI provider
// failed to start". Placeholders that cannot be made are a warning only:
// the provider runs all the same. Blocking.
base::Status start_on_demand_mode(const AppState& state, const cfapi::ProviderRuntime& runtime);

}  // namespace quenzil::app
