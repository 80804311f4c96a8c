/*
 * Copies each item's value out of the id-keyed map into a flat list, reserving once so the list
 * allocates a single time.
 */
#include "app/apply/item_snapshot.h"

namespace quenzil::app {

ItemSnapshot item_snapshot_of(const std::map<std::string, store::LocalItemState>& items) {
  ItemSnapshot snapshot;
  snapshot.reserve(items.size());
  for (const auto& [id, item] : items) snapshot.push_back(item);
  return snapshot;
}

}  // namespace quenzil::app
