// The script lines of `ondemand` that reach hydration and eviction:
// "hydrate PATH", "evict PATH" and "sweep BUDGET", each printing its result
// record as the web interface's commands answer with it.
#pragma once

#include <vector>

#include "app/src/ondemand/hydration.h"
#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/platform/sim/shell_script.h"

namespace quenzil::tools {

// `on_demand`: the running provider's files in on-demand mode (it must
// outlive the script), none in mirror mode.
std::vector<cfapi::platform::ScriptCommand> item_commands(const app::AppState& state,
                                                          const app::OnDemandFiles* on_demand);

}  // namespace quenzil::tools
