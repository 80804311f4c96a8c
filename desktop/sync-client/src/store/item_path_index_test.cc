#include "store/item_path_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/item_map.h"

namespace quenzil::store {
namespace {

using protocol::ChangeEvent;

// A random feed over few ids and few paths, so that paths collide, items
// move onto each other's paths, get deleted, removed and come back.
ChangeEvent random_event(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  ChangeEvent event;
  event.item_id = "id-" + std::to_string(pick(12));
  switch (pick(6)) {
    case 0:
      event.heartbeat = true;
      break;
    case 1:
      event.kind = protocol::kChangeKindDeleted;
      break;
    case 2:
      event.kind = 4;  // item-less, not a deletion: the entry goes
      break;
    default:
      event.kind = 2;
      event.item.emplace();
      event.item->item_id = event.item_id;
      event.item->path = "/S/p" + std::to_string(pick(6));
      event.item->deleted = pick(4) == 0;
      event.item->revision_id = "r" + std::to_string(pick(100));
  }
  return event;
}

TEST(ItemPathIndex, MakesTheSameChangesAsThePlainItemMapFunctions) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    LocalSyncState plain;
    // Start with an entry stored under a key other than its id, as an old
    // state file may hold.
    LocalItemState odd;
    odd.item_id = "id-3";
    odd.path = "S/p1";
    plain.items.emplace("odd-key", odd);
    LocalSyncState indexed = plain;
    ItemPathIndex index(indexed);
    for (int step = 0; step < 300; ++step) {
      const ChangeEvent event = random_event(random);
      const LocalSyncState before = plain;
      apply_change_event(plain, event);
      std::vector<std::string> touched;
      index.apply_change_event(indexed, event, touched);
      ASSERT_EQ(indexed, plain) << "step " << step;
      // Every key whose entry appeared, changed or went is reported: a save
      // that writes only those keys leaves the tables right.
      auto reported = [&](const std::string& key) {
        return std::find(touched.begin(), touched.end(), key) != touched.end();
      };
      for (const auto& [key, entry] : plain.items) {
        auto old = before.items.find(key);
        if (old == before.items.end() || !(old->second == entry)) {
          EXPECT_TRUE(reported(key)) << "step " << step << " key " << key;
        }
      }
      for (const auto& [key, entry] : before.items) {
        if (!plain.items.contains(key)) {
          EXPECT_TRUE(reported(key)) << "step " << step;
        }
      }
    }
  }
}

TEST(ItemPathIndex, ReportsEveryEntryItChangedOrRemoved) {
  LocalSyncState state;
  for (const auto& [id, path] : {std::pair{"a", "S/x"}, {"b", "S/x"}, {"c", "S/y"}}) {
    LocalItemState entry;
    entry.item_id = id;
    entry.path = path;
    state.items.emplace(id, entry);
  }
  ItemPathIndex index(state);
  LocalItemState moved;
  moved.item_id = "c";
  moved.path = "S/x";  // evicts a and b
  std::vector<std::string> touched;
  index.upsert_item(state, moved, touched);
  std::sort(touched.begin(), touched.end());
  EXPECT_EQ(touched, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(state.items.size(), 1u);

  touched.clear();
  index.erase_item(state, "c", touched);
  index.erase_item(state, "missing", touched);
  EXPECT_EQ(touched, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(state.items.empty());
}

}  // namespace
}  // namespace quenzil::store
