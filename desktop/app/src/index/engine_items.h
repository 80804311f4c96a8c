// Small walks over the engine's item map for the commands: the candidates
// of pinning a folder, and the paths the server knows (what a scan of the
// sync folder compares against before a sign-out).
#pragma once

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// (item id, path) of every item, in item-id order, tombstones included; pick
// a folder's with collect_items_under.
std::vector<std::pair<std::string, std::string>> collect_pin_targets(const store::ItemMap& items);

// The path of every live item that has one.
std::unordered_set<std::string> collect_live_item_paths(const store::ItemMap& items);

}  // namespace quenzil::app
