// Gives local copies back to keep them within the user's storage budget:
// one item's copy on request ("evict_item", the tool's "evict"), or the
// least recently opened copies until the evictable bytes fit the budget (the
// sweep: "run_eviction_sweep", the tool's "sweep", and the periodic sweeper
// of eviction_sweeper.h). One item's copy is freed only in mirror mode; in
// on-demand mode the file service manages the files, and the sweep asks it
// to empty the least recently used ones (service_eviction.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "app/src/ondemand/result_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// Why eviction leaves every copy alone in on-demand mode.
inline constexpr std::string_view kOnDemandEvictionRefusal =
    "Windows manages local copies of cloud files \u2014 use \"Free up space\" in File Explorer";

// Deletes the item's local file and makes the item a placeholder again
// (reason "evict"), forgetting its manifest entry. Only a partial or
// hydrated item whose file is a regular file holding exactly the bytes the
// manifest recorded is evicted; any other is skipped with the reason. A
// file already gone still makes the item a placeholder, freeing its
// recorded size. Blocking; waits the write window's quiet period on the
// state's clock after an eviction.
base::Result<EvictResult> evict_local_copy(const AppState& state, std::string_view item_id);

// Evicts the least recently accessed hydrated or partial copies until their
// total fits `budget_bytes` (in on-demand mode through the file service);
// a budget of 0 does nothing. One failing item is
// logged and passed over. Blocking; the paths it removed stay hidden from
// the watcher until one quiet period after the last eviction, so a sweep of
// a thousand copies waits once, not a thousand times.
base::Result<EvictionSweepResult> evict_to_budget(const AppState& state, uint64_t budget_bytes);

}  // namespace quenzil::app
