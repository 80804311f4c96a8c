#include "app/src/index/engine_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

store::ItemMap items() {
  store::ItemMap map;
  const auto add = [&](std::string id, std::string path, bool deleted) {
    store::LocalItemState item;
    item.item_id = id;
    item.path = std::move(path);
    item.deleted = deleted;
    map[id] = std::move(item);
  };
  add("c", "Docs/Sub/c.txt", false);
  add("a", "Docs/a.txt", true);
  add("b", "Other/b.txt", false);
  add("root", "", false);
  return map;
}

TEST(CollectPinTargets, TakesEveryItemInIdOrder) {
  const auto targets = collect_pin_targets(items());
  EXPECT_THAT(targets, ElementsAre(Pair("a", "Docs/a.txt"), Pair("b", "Other/b.txt"),
                                   Pair("c", "Docs/Sub/c.txt"), Pair("root", "")));
  EXPECT_THAT(collect_items_under(targets, "Docs/"), ElementsAre("a", "c"));
}

TEST(CollectLiveItemPaths, LeavesOutTombstonesAndTheEmptyPath) {
  EXPECT_THAT(collect_live_item_paths(items()), UnorderedElementsAre("Docs/Sub/c.txt", "Other/b.txt"));
}

}  // namespace
}  // namespace quenzil::app
