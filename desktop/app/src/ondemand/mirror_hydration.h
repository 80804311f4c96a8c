// The mirror-mode half of hydrate_from_server (hydration.h): the download
// into a part file, its checks, the rename into place and the manifest
// entry. Private to the on-demand module.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/src/ondemand/result_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "engine/shared_engine.h"
#include "protocol/sync_records.h"
#include "store/local_sync_state.h"

namespace quenzil::app {

// `engine` holds the main engine locked; it is released before the manifest
// is written. `before` is the item's record as it was before the server's
// answer was folded in (none for an item new to the map).
base::Result<HydrateResult> hydrate_mirror(const AppState& state, std::optional<engine::SharedEngine::Guard>& engine,
                                           const std::filesystem::path& root, const protocol::SyncItem& item,
                                           const std::optional<store::LocalItemState>& before);

}  // namespace quenzil::app
