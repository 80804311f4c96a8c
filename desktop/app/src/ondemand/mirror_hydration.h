// The mirror-mode half of hydrate_from_server (hydration.h): the download
// into a part file, its checks, the rename into place and the manifest
// entry. Private to the on-demand module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/src/ondemand/result_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::app {

// Records that the item's bytes are on the disk: "hydrated", except that a
// pin and an edit not yet uploaded outlive a hydration (`before` is the
// status the hydration started from).
base::Status record_local_copy(engine::SyncEngine& engine, std::string_view item_id, store::HydrationStatus before,
                               uint64_t size_bytes, uint64_t now_ms);

// `engine` holds the main engine locked (with `stop`, which also ends its
// server calls), with the server's answer `item` folded into its item map;
// it is released before the manifest is written. The download is listed
// among the state's transfers and paced under the user's download limit;
// `stop` ends a paced wait.
base::Result<HydrateResult> hydrate_mirror(const AppState& state, std::optional<engine::SharedEngine::Guard>& engine,
                                           const std::filesystem::path& root, const protocol::SyncItem& item,
                                           const rt::CancelToken& stop);

}  // namespace quenzil::app
