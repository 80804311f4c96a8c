/*
 * Tests the eviction queries against stores filled by save_snapshot from a list of items with a
 * status, a local size, a last access time and a deleted flag. lru_items_to_evict is checked for
 * least recently used order, for stopping once the excess over the budget is covered, and for
 * skipping entries with no local bytes. total_hydrated_bytes is checked for which statuses and
 * deleted items count, a sum that SQLite refuses is treated as zero, and a row that cannot be read
 * turns into an error.
 */
#include "sync-client/src/store/eviction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync-client/src/store/snapshot_save.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

// One item to store: `accessed` becomes last_accessed_at_ms and orders eviction; the path is
// "path/" plus the id.
struct Stored {
  const char* id;
  HydrationStatus status;
  uint64_t local_size;
  uint64_t accessed;
  bool deleted = false;
};

// All items are saved in one snapshot; EXPECT rather than ASSERT because the helper returns a
// value.
SyncStore store_with(const testkit::TempDir& dir, std::initializer_list<Stored> items) {
  SyncStore store = testkit::open_test_store(dir);
  LocalSyncState state;
  for (const Stored& s : items) {
    LocalItemState entry = testkit::item(s.id, std::string("path/") + s.id);
    entry.hydration_status = s.status;
    entry.local_size_bytes = s.local_size;
    entry.last_accessed_at_ms = s.accessed;
    entry.deleted = s.deleted;
    testkit::put(state, entry);
  }
  EXPECT_TRUE(save_snapshot(store, state));
  return store;
}

std::vector<std::string> ids(const std::vector<EvictionCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.item_id);
  return out;
}

constexpr auto kHydrated = HydrationStatus::Hydrated;
constexpr auto kPartial = HydrationStatus::Partial;

TEST(LruItemsToEvict, TakesTheLeastRecentlyUsedUntilTheExcessIsCovered) {
  struct Case {
    const char* name;
    uint64_t budget;
    std::vector<std::string> want;
  };
  testkit::TempDir dir;
  // Accessed in the order small, medium, large (ids sort the other way).
  SyncStore store = store_with(dir, {{"c-small", kHydrated, 100, 1},
                                     {"b-medium", kPartial, 200, 2},
                                     {"a-large", kHydrated, 300, 3}});
  // The evictable total is 600. Budget 350 leaves an excess of 250: c-small's 100 leaves 150, and
  // b-medium's 200 covers it. Budget 500 leaves 100, covered exactly by c-small. Budget 600 is not
  // exceeded, so nothing is returned. Budget 0 leaves 600: 100 and 200 leave 300, which a-large's
  // 300 covers, so all three are returned.
  const Case cases[] = {
      {"excess 250: 100 is short, 200 covers the rest", 350, {"c-small", "b-medium"}},
      {"excess 100: the first covers it exactly", 500, {"c-small"}},
      {"excess 1", 599, {"c-small"}},
      {"within budget", 600, {}},
      {"far within budget", UINT64_MAX, {}},
      {"nothing may stay", 0, {"c-small", "b-medium", "a-large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto candidates = lru_items_to_evict(store, c.budget);
    ASSERT_TRUE(candidates) << candidates.error().message();
    EXPECT_EQ(ids(*candidates), c.want);
  }
  // Each candidate also carries the item's path and local size.
  auto full = lru_items_to_evict(store, 350);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->front(), (EvictionCandidate{"c-small", "path/c-small", 100}));
}

TEST(LruItemsToEvict, EntriesWithoutLocalBytesAreNeverCandidates) {
  // As a mirror-mode pull leaves them: every entry "hydrated" with no local
  // size, the least recently used first. Evicting those would free nothing.
  testkit::TempDir dir;
  // Only big has local bytes: the excess is 50 - 10 = 40, and big's 50 covers it.
  SyncStore store = store_with(dir, {{"folder", kHydrated, 0, 1},
                                     {"never-downloaded", kHydrated, 0, 2},
                                     {"empty-partial", kPartial, 0, 3},
                                     {"big", kHydrated, 50, 4}});
  auto candidates = lru_items_to_evict(store, 10);
  ASSERT_TRUE(candidates);
  EXPECT_EQ(ids(*candidates), (std::vector<std::string>{"big"}));
}

TEST(HydratedBytes, HeldAndDeletedItemsCountAsTheRulesSay) {
  testkit::TempDir dir;
  // Sizes are powers of two so each sum shows which items counted: pinned, dirty and uploading
  // count towards held bytes, while hydrating, conflict, placeholder and the deleted item do not.
  SyncStore store = store_with(dir, {{"pinned", HydrationStatus::Pinned, 1, 1},
                                     {"dirty", HydrationStatus::Dirty, 2, 1},
                                     {"uploading", HydrationStatus::Uploading, 4, 1},
                                     {"hydrating", HydrationStatus::Hydrating, 8, 1},
                                     {"conflict", HydrationStatus::Conflict, 16, 1},
                                     {"placeholder", HydrationStatus::Placeholder, 32, 1},
                                     {"deleted", kHydrated, 64, 0, true},
                                     {"hydrated", kHydrated, 128, 5},
                                     {"partial", kPartial, 256, 6}});
  EXPECT_EQ(total_hydrated_bytes(store), 1u + 2 + 4 + 128 + 256);
  // Only hydrated and partial live items are candidates, and only they count
  // towards the excess: 384 over a budget of 0.
  auto candidates = lru_items_to_evict(store, 0);
  ASSERT_TRUE(candidates);
  EXPECT_EQ(ids(*candidates), (std::vector<std::string>{"hydrated", "partial"}));
  // A budget equal to the evictable total of 384 is not exceeded.
  candidates = lru_items_to_evict(store, 384);
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());
}

TEST(HydratedBytes, TotalThatCannotBeComputedCountsAsZero) {
  testkit::TempDir dir;
  // SQLite refuses a sum past the signed 64-bit range.
  SyncStore store = store_with(dir, {{"a", kHydrated, INT64_MAX, 1}, {"b", kHydrated, 1, 2}});
  EXPECT_EQ(total_hydrated_bytes(store), 0u);
  auto candidates = lru_items_to_evict(store, 0);
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());
}

TEST(LruItemsToEvict, UnreadableCandidateRowIsAnError) {
  testkit::TempDir dir;
  SyncStore store = store_with(dir, {{"a", kHydrated, 10, 1}});
  {
    auto session = store.lock();
    // A blob path makes column_text fail while the candidate rows are read, and that error is
    // returned.
    ASSERT_TRUE(session.db().exec("UPDATE items SET path = x'00' WHERE item_id = 'a';"));
  }
  auto candidates = lru_items_to_evict(store, 0);
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().message(), "column 1 (path) holds blob, expected text");
}

}  // namespace
}  // namespace quenzil::store
