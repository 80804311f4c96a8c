// What hydration and eviction take from the application state: the
// signed-in sync folder, the main engine (main_engine.h) and manifest entries. Each reads one
// field under its own lock and lets go of it at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/src/ondemand/main_engine.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// The signed-in account's sync folder; "not signed in" without an account.
base::Result<std::filesystem::path> signed_in_sync_root(const AppState& state);

// A copy of the manifest's entry for `key`, taken under the manifest's
// lock alone. Callers may hold the engine: nobody holds the manifest while
// waiting for the engine.
std::optional<ManifestEntry> synced_content(const AppState& state, std::string_view key);

}  // namespace quenzil::app
