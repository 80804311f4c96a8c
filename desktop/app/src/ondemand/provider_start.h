// Starting and stopping the on-demand provider through the state's provider
// slot: the daemon at the start of a sync session, the settings on a switch
// of sync mode, sign-out, "Sync now" and the server changes call these, and
// so does the developer tool's on-demand mode.
#pragma once

#include <span>
#include <string>

#include "app/src/cfapi_provider/cfapi_provider_slot.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "sync-client/src/engine/engine_config.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::app {

struct ProviderStart {
  // Whom the provider serves; a provider in the slot for another is
  // restarted.
  ProviderOwner owner;
  // The backend's read engine: the same server and account as the main
  // engine's.
  engine::SyncEngineConfig read_engine;
  cfapi::ProviderConfig config;
  // What it runs on; must outlive the provider.
  cfapi::ProviderRuntime runtime;
};

// Keeps the provider in the slot when it serves `start.owner` (false);
// otherwise connects a read engine, builds a CfApiBackend on it and starts
// a provider with it (true). When the read engine cannot be connected no
// backend is built, no provider started, and the slot is left empty:
// "provider read engine failed to connect", caused by "connecting the
// provider's read engine failed" and the connection's error. A provider
// that does not start: "CFAPI provider failed to start" with its error.
base::Result<bool> start_cfapi_provider(const AppState& state, const ProviderStart& start);

// The placeholders of the sync root's top level, from the item index; the
// items already there are adopted. How many the service went through and
// how many were there already; nothing (zero counts) without a provider.
base::Result<cfapi::CreatePlaceholdersResult> create_root_placeholders(const AppState& state);

// Asks for the listing of each folder again; see CfApiProviderSlot.
void reenumerate_paths(const AppState& state, std::span<const std::string> paths);

// Unregisters and drops the running provider once what it started has
// ended; false when the wait ran out first. See CfApiProviderSlot::stop.
bool stop_cfapi_provider(const AppState& state);

}  // namespace quenzil::app
