// A writer that fails part way (here: an allocation that fails) must leave
// the index either unchanged or poisoned, never with maps that disagree.
// This test binary replaces operator new to fail on request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>

#include "app/src/index/item_index.h"

namespace {

// Allocations left before one fails; negative: never. Per thread, so only
// the code under test on this thread sees the failure.
thread_local long allocations_before_failure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The form that answers null instead of throwing (std::stable_sort's buffer
// asks for memory so) fails on request the same way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Arrays fail the same way: under AddressSanitizer the array forms do not
// go through the single-object ones.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
// The replacement news above allocate with malloc, so free is the match; the
// compiler only sees a delete calling free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace quenzil::app {
namespace {

IndexedItem indexed_item(std::string id) { return IndexedItem{std::move(id), "r1", 1, 2, false, false}; }

void fill(ItemIndex& index) {
  index.insert_index_item("Docs/a.txt", indexed_item("a"));
  index.insert_index_item("Docs/Deep/b.txt", indexed_item("b"));
}

void expect_poisoned_answers(const ItemIndex& index) {
  EXPECT_TRUE(index.poisoned());
  EXPECT_EQ(index.lookup_item_by_path("Docs/a.txt"), std::nullopt);
  EXPECT_EQ(index.find_item_by_id("a"), std::nullopt);
  EXPECT_EQ(index.find_item_entry_by_id("a"), std::nullopt);
  EXPECT_EQ(index.split_item_path_by_id("a"), std::nullopt);
  EXPECT_EQ(index.find_item_by_key("A\\b"), "A/b");
  EXPECT_TRUE(index.children_of_folder("Docs").empty());
  EXPECT_EQ(index.count_index_items(), (IndexCounts{0, 0}));
  EXPECT_TRUE(index.snapshot_item_index().empty());
}

TEST(ItemIndexPoisoning, AWriterFailingPartWayPoisonsTheIndexForGood) {
  bool poisoned_once = false;
  bool finished_once = false;
  for (long failing = 0; failing < 40; ++failing) {
    SCOPED_TRACE(failing);
    ItemIndex index;
    fill(index);
    allocations_before_failure = failing;
    index.insert_index_item("Docs/Deep/Deeper/new.txt", indexed_item("n"));
    const bool failed = allocations_before_failure == -1;
    allocations_before_failure = -1;
    if (!failed) {
      finished_once = true;
      EXPECT_FALSE(index.poisoned());
      EXPECT_EQ(index.lookup_item_by_path("Docs/Deep/Deeper/new.txt"), indexed_item("n"));
      continue;
    }
    if (!index.poisoned()) {
      // Failed before it changed anything: the index is as it was.
      EXPECT_EQ(index.count_index_items(), (IndexCounts{2, 0}));
      EXPECT_EQ(index.children_of_folder("Docs/Deep").size(), 1u);
      continue;
    }
    poisoned_once = true;
    expect_poisoned_answers(index);
    // Nothing brings it back: rebuilds and writes are dropped.
    store::ItemMap items;
    items["x"] = store::LocalItemState{.item_id = "x", .path = "x.txt", .revision_id = "r"};
    index.rebuild_item_index(items);
    index.insert_index_item("y.txt", indexed_item("y"));
    index.update_item_index("a");
    expect_poisoned_answers(index);
  }
  EXPECT_TRUE(poisoned_once);
  EXPECT_TRUE(finished_once);
}

TEST(ItemIndexPoisoning, ARebuildThatFailsKeepsTheOldIndex) {
  store::ItemMap items;
  for (int i = 0; i < 50; ++i) {
    const std::string id = "id" + std::to_string(i);
    items[id] = store::LocalItemState{.item_id = id, .path = "Docs/" + id, .revision_id = "r"};
  }
  for (long failing = 0; failing < 60; failing += 7) {
    SCOPED_TRACE(failing);
    ItemIndex index;
    fill(index);
    allocations_before_failure = failing;
    index.rebuild_item_index(items);
    allocations_before_failure = -1;
    EXPECT_FALSE(index.poisoned());
    EXPECT_EQ(index.count_index_items(), (IndexCounts{2, 0}));
    EXPECT_EQ(index.lookup_item_by_path("Docs/a.txt"), indexed_item("a"));
  }
}

// Whether the index holds exactly the live items of `items`, as records.
bool holds_exactly(const ItemIndex& index, const store::ItemMap& items) {
  if (index.poisoned() || index.snapshot_item_index().size() != items.size()) return false;
  for (const auto& [id, item] : items) {
    const auto found = index.lookup_item_by_path(item.path);
    if (!found || found->item_id != id || found->revision_id != item.revision_id) return false;
  }
  return true;
}

// The entries of `items` listed in "Docs/Deep".
size_t deep_entries(const store::ItemMap& items) {
  size_t count = 0;
  for (const auto& [id, item] : items) count += item.path.starts_with("Docs/Deep/") ? 1 : 0;
  return count;
}

// Rebuilds an index of `items` with `changed`, failing at each allocation in
// turn: a failure leaves the index as it was (while the changes are planned)
// or poisoned (while they are made in place), never half changed and
// answering; both happen. (A failed allocation may also be one the library
// recovers from, as a sort's buffer: then the rebuild ends as it should.)
void expect_rebuild_in_place(const store::ItemMap& items,
                             const store::ItemMap& changed) {
  bool unchanged_once = false;
  bool poisoned_once = false;
  for (long failing = 0;; ++failing) {
    SCOPED_TRACE(failing);
    ItemIndex index;
    index.rebuild_item_index(items);
    ASSERT_TRUE(holds_exactly(index, items));
    allocations_before_failure = failing;
    index.rebuild_item_index(changed);
    const bool failure_injected = allocations_before_failure == -1;
    allocations_before_failure = -1;
    if (!failure_injected) {
      EXPECT_TRUE(holds_exactly(index, changed));
      EXPECT_EQ(index.children_of_folder("Docs/Deep").size(), deep_entries(changed));
      break;
    }
    if (index.poisoned()) {
      poisoned_once = true;
      expect_poisoned_answers(index);
    } else if (holds_exactly(index, items)) {
      unchanged_once = true;
      EXPECT_EQ(index.children_of_folder("Docs/Deep").size(), deep_entries(items));
    } else {
      EXPECT_TRUE(holds_exactly(index, changed)) << "neither the old index nor the new one";
    }
  }
  EXPECT_TRUE(unchanged_once);
  EXPECT_TRUE(poisoned_once) << "not changed in place";
}

store::ItemMap twenty_items() {
  store::ItemMap items;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "id" + std::to_string(i);
    items[id] = store::LocalItemState{.item_id = id, .path = "Docs/" + id, .revision_id = "r"};
  }
  return items;
}

// A rebuild that changes a few entries of many does so in place.
TEST(ItemIndexPoisoning, ARebuildInPlaceThatFailsLeavesTheIndexUnchangedOrPoisoned) {
  const store::ItemMap items = twenty_items();
  store::ItemMap changed = items;
  changed["id3"].revision_id = "r2";
  changed.erase("id4");
  changed["id20"] = store::LocalItemState{.item_id = "id20", .path = "Docs/Deep/id20", .revision_id = "r"};
  expect_rebuild_in_place(items, changed);
}

// New records under the keys the index holds (every file downloaded by a
// first sync, say) need no second set of maps either: such a rebuild is made
// in place however many records change. The new revision ids are too large
// to share a block of texts, so each replace allocates, and a failure part
// way shows the rebuild working in place.
TEST(ItemIndexPoisoning, ARebuildThatReplacesEveryRecordUnderItsKeyIsMadeInPlace) {
  const store::ItemMap items = twenty_items();
  store::ItemMap changed = items;
  for (auto& [id, item] : changed) {
    item.revision_id = "r2-" + std::string(20'000, 'r');
    item.hydration_status = store::HydrationStatus::Hydrated;
  }
  expect_rebuild_in_place(items, changed);
}

}  // namespace
}  // namespace quenzil::app
