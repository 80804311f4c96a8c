/*
 * Tests set_hydration_status on a real store: each call changes the item in memory, saves the
 * state, and only after a successful save appends a transition row to hydration_history. The
 * fixture seeds item-1 as hydrated, with 500 local bytes and last access at 10. It saves that item
 * through a call on the unknown id "none", which changes nothing yet still saves. history() reads
 * the rows in insertion order, and stored_item() reloads the snapshot from disk, so checks see
 * saved values rather than memory.
 */
#include "sync-client/src/store/hydration_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync-client/src/store/snapshot_load.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HydrationHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalItemState entry = testkit::item("item-1", "a.txt");
    entry.hydration_status = HydrationStatus::Hydrated;
    entry.local_size_bytes = 500;
    entry.last_accessed_at_ms = 10;
    testkit::put(state_, entry);
    ASSERT_TRUE(
        set_hydration_status(store_, state_, {"none", HydrationStatus::Hydrated, {}, {}, {}}, clock_));
  }
  std::vector<std::string> history() {
    auto session = store_.lock();
    return testkit::dump_query(session.db(),
                            "SELECT item_id, at_ms, from_status, to_status, bytes, reason"
                            " FROM hydration_history ORDER BY id");
  }
  LocalItemState stored_item() {
    auto loaded = load_snapshot(testkit::inspect_test_store(dir_));
    EXPECT_TRUE(loaded);
    return loaded->state.items.at("item-1");
  }

  testkit::TempDir dir_;
  SyncStore store_ = testkit::open_test_store(dir_);
  base::ManualClock clock_{1'000};
  LocalSyncState state_;
};

TEST_F(HydrationHistoryTest, StatusChangeIsSavedThenRecorded) {
  // At clock 1000 the item goes from hydrated to placeholder, with local size 0 and reason
  // "evict"; the row's at_ms comes from the clock.
  ASSERT_TRUE(set_hydration_status(store_, state_,
                                   {"item-1", HydrationStatus::Placeholder, 0, {}, "evict"}, clock_));
  EXPECT_EQ(stored_item().hydration_status, HydrationStatus::Placeholder);
  EXPECT_EQ(stored_item().local_size_bytes, 0u);
  clock_.set(2'000);
  ASSERT_TRUE(set_hydration_status(
      store_, state_, {"item-1", HydrationStatus::Hydrated, 700, 1'999, "hydrate_complete"},
      clock_));
  // Size and access time are left unset, yet the row below still shows 700: the bytes column
  // carries the item's current local size, and a missing reason is stored as NULL.
  ASSERT_TRUE(set_hydration_status(store_, state_,
                                   {"item-1", HydrationStatus::Error, {}, {}, std::nullopt}, clock_));
  EXPECT_THAT(history(), ElementsAre("'item-1' 1000 'hydrated' 'placeholder' 0 'evict'",
                                     "'item-1' 2000 'placeholder' 'hydrated' 700 'hydrate_complete'",
                                     "'item-1' 2000 'hydrated' 'error' 700 NULL"));
  // The error update left the access time unset, so 1999 from the second call stays; the rows'
  // at_ms of 2000 shows that the clock, not this field, times them.
  EXPECT_EQ(stored_item().last_accessed_at_ms, 1'999u);
}

TEST_F(HydrationHistoryTest, SameStatusUpdatesFieldsWithoutARow) {
  // Hydrated to hydrated: size and access time are saved, but no transition row is written.
  ASSERT_TRUE(set_hydration_status(
      store_, state_, {"item-1", HydrationStatus::Hydrated, 900, 55, "hydrate_complete"}, clock_));
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_EQ(stored_item().local_size_bytes, 900u);
  EXPECT_EQ(stored_item().last_accessed_at_ms, 55u);
}

TEST_F(HydrationHistoryTest, UnknownItemChangesNothingButStillSaves) {
  state_.cursor = "unsaved-cursor";
  const LocalSyncState before = state_;
  // The cursor was set only in memory, yet it reaches disk, so even a call that finds no item
  // saves the whole state.
  ASSERT_TRUE(set_hydration_status(store_, state_, {"nope", HydrationStatus::Pinned, 1, 1, "pin"},
                                   clock_));
  EXPECT_EQ(state_, before);
  EXPECT_THAT(history(), IsEmpty());
  auto loaded = load_snapshot(testkit::inspect_test_store(dir_));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state.cursor, "unsaved-cursor");
}

TEST_F(HydrationHistoryTest, FailedSaveKeepsTheChangeInMemoryAndRecordsNothing) {
  // The trigger aborts every update of items, so the save fails with the trigger's message. Memory
  // keeps the new status and disk keeps the old one, and no row is written because the history
  // write follows the save.
  testkit::exec_sql(store_, "CREATE TRIGGER refuse BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto result = set_hydration_status(store_, state_, {"item-1", HydrationStatus::Pinned, {}, {}, {}}, clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "disk says no");
  EXPECT_EQ(state_.items.at("item-1").hydration_status, HydrationStatus::Pinned);
  EXPECT_EQ(stored_item().hydration_status, HydrationStatus::Hydrated);
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(HydrationHistoryTest, FailedHistoryWriteDoesNotFailTheUpdate) {
  // With the history table gone the history write fails, yet the call still succeeds and the
  // status is saved.
  testkit::exec_sql(store_, "DROP TABLE hydration_history;");
  ASSERT_TRUE(set_hydration_status(store_, state_, {"item-1", HydrationStatus::Pinned, {}, {}, "pin"},
                                   clock_));
  EXPECT_EQ(stored_item().hydration_status, HydrationStatus::Pinned);
}

}  // namespace
}  // namespace quenzil::store
