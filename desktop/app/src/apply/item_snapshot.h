// The copy of the engine's items that a pass over the sync folder reads, and
// the daemon's cycle records its uploads against: every item, tombstones
// included, in the item map's order (by id). Taken under the engine's lock
// so that the pass sees one state while the engine goes on; a list rather
// than a map, since its readers only walk it, so it costs the items alone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "store/local_sync_state.h"

namespace quenzil::app {

using ItemSnapshot = std::vector<store::LocalItemState>;

// Every item of `items`, in its order.
ItemSnapshot item_snapshot_of(const std::map<std::string, store::LocalItemState>& items);

}  // namespace quenzil::app
