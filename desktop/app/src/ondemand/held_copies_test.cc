/*
 * Tests `reconcile_held_copies` on the hydration fixture's engine, item index and clock. The table
 * test gives each case its own 100-byte file. It pulls that file, sets a starting status and local
 * size with access time 0, and rebuilds the index. It then reports a single held copy and checks
 * the resulting status, local bytes, access time, counts and the index's local-copy flag. The
 * second test shows that an item accessed at `since_ms` keeps its status even when the service
 * reports no bytes.
 */
#include "app/src/ondemand/held_copies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "sync-client/src/engine/pull.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

using store::HydrationStatus;

class HeldCopiesTest : public testkit::HydrationTest {};

TEST_F(HeldCopiesTest, TheStatusesFollowWhatTheFileServiceHoldsOfTheSameRevision) {
  // One row per starting status and held amount: `local` is the starting local size, and `want`
  // and `want_local` are the status and size expected afterwards.
  struct Case {
    const char* name;
    HydrationStatus status;
    uint64_t local;
    uint64_t present;  // of 100 bytes
    bool same_revision;
    HydrationStatus want;
    uint64_t want_local;
  };
  const Case cases[] = {
      {"cloud-only, held in part", HydrationStatus::Placeholder, 0, 30, true, HydrationStatus::Partial, 30},
      {"cloud-only, held whole", HydrationStatus::Placeholder, 0, 100, true, HydrationStatus::Hydrated, 100},
      {"partial, held further", HydrationStatus::Partial, 10, 60, true, HydrationStatus::Partial, 60},
      {"partial, held whole", HydrationStatus::Partial, 10, 100, true, HydrationStatus::Hydrated, 100},
      {"whole, bytes gone", HydrationStatus::Hydrated, 100, 0, true, HydrationStatus::Placeholder, 0},
      {"partial, bytes gone", HydrationStatus::Partial, 40, 0, true, HydrationStatus::Placeholder, 0},
      {"whole, held whole", HydrationStatus::Hydrated, 100, 100, true, HydrationStatus::Hydrated, 100},
      {"cloud-only, nothing held", HydrationStatus::Placeholder, 0, 0, true, HydrationStatus::Placeholder, 0},
      {"pinned, bytes gone", HydrationStatus::Pinned, 100, 0, true, HydrationStatus::Pinned, 100},
      {"holding an edit, bytes gone", HydrationStatus::Dirty, 100, 0, true, HydrationStatus::Dirty, 100},
      {"cloud-only, bytes of another revision", HydrationStatus::Placeholder, 0, 100, false,
       HydrationStatus::Placeholder, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uploads its own file named after the case, so no case sees the status another
    // left.
    const std::string id = put(std::string(c.name) + ".txt", std::string(100, 'x'));
    {
      const auto engine = engine_->lock();
      ASSERT_TRUE(engine::pull_changes(*engine));
      // Access time 0 means the record does not know when the file was read, so a made-local
      // update takes the clock's now.
      ASSERT_TRUE(engine->set_hydration_status(id, c.status, c.local, 0, "test"));
      // The index must be rebuilt from the engine's items, or the lookup by path would not find
      // the new file.
      rebuild_item_index(state_, engine->state().items);
    }
    // The advance puts `since_ms`, the clock's now, above the access time 0 set above; an access
    // at `since_ms` or later would keep the status.
    clock_.advance(1000);
    const store::LocalItemState before = record(id);
    const HeldCopy held{.path = std::string(before.path.view()),
                        .revision_id = c.same_revision ? std::string(before.revision_id.view()) : "rev-older",
                        .size = 100,
                        .present = c.present};
    const auto reconciled = reconcile_held_copies(state_, [&] { return std::vector{held}; }, clock_.now_ms());
    ASSERT_TRUE(reconciled) << base::format_error_chain(reconciled.error());
    const store::LocalItemState after = record(id);
    EXPECT_EQ(after.hydration_status, c.want);
    EXPECT_EQ(after.local_size_bytes, c.want_local);
    const bool local = c.want == HydrationStatus::Partial || c.want == HydrationStatus::Hydrated;
    // Only a change into partial or hydrated sets the access time, from 0 to the clock's now.
    if (c.want != c.status && local) EXPECT_EQ(after.last_accessed_at_ms, clock_.now_ms()) << "not counted as read";
    // One count whenever status or local size changed. "partial, held further" stays partial but
    // goes from 10 to 60 bytes, so it counts once; "whole, held whole" counts nothing.
    EXPECT_EQ(reconciled->made_local + reconciled->made_cloud,
              c.want != c.status || c.want_local != c.local ? 1u : 0u);
    const std::optional<IndexedItem> indexed = find_item_by_id(state_, id);
    ASSERT_TRUE(indexed);
    // The expectation counts only partial and hydrated as a local copy, so the pinned and dirty
    // rows expect no local copy in the index.
    EXPECT_EQ(indexed->has_local_copy, local);
  }
}

// What a program read since the service was asked is newer than its word:
// a copy read in this run keeps the status its read gave it.
TEST_F(HeldCopiesTest, ACopyReadInThisRunKeepsItsStatus) {
  const std::string id = put("read-now.txt", std::string(100, 'x'));
  const uint64_t since_ms = clock_.now_ms();
  {
    const auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
    // A partial item of 40 bytes whose access time equals `since_ms`, as a read in this run would
    // leave it.
    ASSERT_TRUE(engine->set_hydration_status(id, HydrationStatus::Partial, 40, since_ms, "hydrate_partial"));
    rebuild_item_index(state_, engine->state().items);
  }
  const store::LocalItemState before = record(id);
  const HeldCopy held{.path = std::string(before.path.view()),
                      .revision_id = std::string(before.revision_id.view()),
                      .size = 100,
                      .present = 0};
  // The service reports nothing held, which would otherwise make this item a placeholder.
  const auto reconciled = reconcile_held_copies(state_, [&] { return std::vector{held}; }, since_ms);
  ASSERT_TRUE(reconciled) << base::format_error_chain(reconciled.error());
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Partial);
  EXPECT_EQ(record(id).local_size_bytes, 40u);
}

}  // namespace
}  // namespace quenzil::app
