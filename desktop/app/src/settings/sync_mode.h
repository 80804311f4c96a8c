// How the sync folder is held on this device: full copies ("mirror") or
// placeholders filled on demand ("onDemand", the default wherever a mode is
// missing). Kept in the application state, read from and written to
// "settings.json".
#pragma once

#include <cstdint>
#include <string_view>

namespace quenzil::app {

enum class SyncMode : uint8_t { kMirror = 0, kOnDemand = 1 };

// The mode a session runs in when `requested` is asked for: on-demand where
// this process has an on-demand file service, else mirror (a folder that
// stays empty and says "Up to date" is never an option).
SyncMode effective_sync_mode(SyncMode requested, bool on_demand_available);

// "mirror" or "onDemand", as the settings file and the web interface write it.
std::string_view sync_mode_json_text(SyncMode mode);
// "Mirror" or "OnDemand", as log lines write it.
std::string_view sync_mode_log_text(SyncMode mode);

}  // namespace quenzil::app
