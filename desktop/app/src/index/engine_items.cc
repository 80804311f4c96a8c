#include "app/src/index/engine_items.h"

namespace quenzil::app {

std::vector<std::pair<std::string, std::string>> collect_pin_targets(const store::ItemMap& items) {
  std::vector<std::pair<std::string, std::string>> targets;
  targets.reserve(items.size());
  for (const auto& [id, item] : items) targets.emplace_back(item.item_id, item.path);
  return targets;
}

std::unordered_set<std::string> collect_live_item_paths(const store::ItemMap& items) {
  std::unordered_set<std::string> paths;
  for (const auto& [id, item] : items) {
    if (!item.deleted && !item.path.empty()) paths.insert(item.path);
  }
  return paths;
}

}  // namespace quenzil::app
