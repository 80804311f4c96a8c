// What the command table offers on single items' local copies: keeping an
// item (a whole folder with what it holds) on this device or releasing it
// (set_item_pinned), giving one copy back (evict_item), the storage-budget
// sweep on request (run_eviction_sweep) and making one item local
// (hydrate_item). Blocking; the engine is held for the status changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/ondemand/result_records.h"
#include "app/src/settings/sync_mode.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

struct PinResult {
  std::string item_id;
  bool pinned = false;
  uint64_t affected = 0;  // the item and every item below it
  bool operator==(const PinResult&) const = default;
};

// The sync mode now in the state.
SyncMode current_sync_mode(const AppState& state);

// Pins the item and every item below its path (bytes compared, deleted ones
// too) one by one in the store, reason "pin"; releasing gives "hydrated"
// to items with local bytes and "placeholder" to the others, reason
// "unpin". In on-demand mode the item's placeholder then gets the file
// service's pin state (recursively for a folder of the index); a failure
// there is only a warning. Errors: "engine not started", "unknown item
// <id>", "set_pinned(<id>) failed: <message>" (earlier items keep their
// change), "not signed in" (on-demand mode, after the changes).
base::Result<PinResult> set_item_pinned(const AppState& state, std::string_view item_id, bool pinned);

// evict_local_copy (app/ondemand/eviction.h): a refusal is a result with
// `skipped` set, not an error.
base::Result<EvictResult> evict_item(const AppState& state, std::string_view item_id);

// evict_to_budget with the state's storage budget; {0, 0, 0} for no budget.
base::Result<EvictionSweepResult> run_eviction_sweep(const AppState& state);

// hydrate_from_server; in on-demand mode through the running provider's
// files (held for the whole transfer, so it cannot be stopped under it).
base::Result<HydrateResult> hydrate_item(const AppState& state, std::string_view item_id);

// {"itemId", "pinned", "affected"}
nlohmann::ordered_json pin_result_json(const PinResult& result);

}  // namespace quenzil::app
