#include "sync-client/src/store/item_path_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client/src/store/item_map.h"

namespace quenzil::store {
namespace {

using protocol::ChangeEvent;

// The keys at `path` as a scan of the whole map finds them, in key order.
std::vector<std::string> scanned_keys_at(const LocalSyncState& state, std::string_view path) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : state.items) {
    if (entry.path == path) keys.push_back(key);
  }
  return keys;
}

// Every path in `paths` gives the keys a scan of the map gives.
void expect_index_matches_scan(const ItemPathIndex& index, const LocalSyncState& state,
                               const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ASSERT_EQ(index.keys_at(path), scanned_keys_at(state, path)) << "path " << path;
  }
}

LocalItemState entry_at(std::string id, std::string path, bool deleted) {
  LocalItemState entry;
  entry.item_id = std::move(id);
  entry.path = std::move(path);
  entry.deleted = deleted;
  return entry;
}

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
      SCOPED_TRACE(step);
      expect_index_matches_scan(index, indexed, {"S/p0", "S/p1", "S/p2", "S/p3", "S/p4", "S/p5"});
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

// Grows the index from a few entries to thousands, with many entries on one
// path (tombstones do not evict each other) so that their runs are long and
// wrap past the last slot, then removes and moves entries out of those runs.
TEST(ItemPathIndex, FindsEveryEntryThroughGrowthRemovalsAndMoves) {
  struct Case {
    const char* name;
    int items;
    int paths;        // item i sits at path i % paths
    int erase_every;  // then every n-th item is erased
    int move_every;   // then every n-th remaining item moves to a fresh path
  };
  const Case cases[] = {
      {"one path each", 3000, 3000, 3, 5},
      {"a few crowded paths", 3000, 7, 2, 3},
      {"all on one path", 600, 1, 4, 2},
      {"erase all", 500, 9, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalSyncState state;
    ItemPathIndex index(state);
    std::vector<std::string> touched;
    std::vector<std::string> paths;
    for (int p = 0; p < c.paths; ++p) paths.push_back("S/d/" + std::to_string(p));
    for (int i = 0; i < c.items; ++i) {
      index.upsert_item(state, entry_at("id-" + std::to_string(i), paths[i % c.paths], true), touched);
    }
    expect_index_matches_scan(index, state, paths);
    for (int i = 0; i < c.items; i += c.erase_every) index.erase_item(state, "id-" + std::to_string(i), touched);
    expect_index_matches_scan(index, state, paths);
    std::vector<std::string> moved_to;
    int seen = 0;
    for (const auto& [key, entry] : std::map(state.items)) {
      if (seen++ % c.move_every != 0) continue;
      moved_to.push_back("S/moved/" + key);
      index.upsert_item(state, entry_at(key, moved_to.back(), false), touched);
    }
    expect_index_matches_scan(index, state, paths);
    expect_index_matches_scan(index, state, moved_to);
  }
}

// A live entry moving onto a crowded path takes it over: every entry there
// goes, and the index finds only the newcomer.
TEST(ItemPathIndex, LiveEntryEvictsACrowdedPath) {
  LocalSyncState state;
  ItemPathIndex index(state);
  std::vector<std::string> touched;
  for (int i = 0; i < 40; ++i) {
    index.upsert_item(state, entry_at("t" + std::to_string(i), i % 2 == 0 ? "S/x" : "S/y", true), touched);
  }
  index.upsert_item(state, entry_at("t1", "S/x", false), touched);
  EXPECT_EQ(index.keys_at("S/x"), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(index.keys_at("S/y"), scanned_keys_at(state, "S/y"));
  EXPECT_EQ(scanned_keys_at(state, "S/x"), (std::vector<std::string>{"t1"}));
}

}  // namespace
}  // namespace quenzil::store
