#include "app/src/apply/item_chunks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/rt/cancel.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ItemChunksTest : public quenzil::testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.emplace(main_engine());
  }

  void put(const std::string& id, const std::string& path, bool deleted = false) {
    store::LocalItemState item;
    item.item_id = id;
    item.path = path;
    item.revision_id = "r-" + id;
    item.deleted = deleted;
    engine_->lock()->mutable_state().items.insert_or_assign(id, item);
  }
  void erase(const std::string& id) { engine_->lock()->mutable_state().items.erase(id); }

  static std::vector<std::string> ids(std::span<const store::LocalItemState> chunk) {
    std::vector<std::string> out;
    for (const store::LocalItemState& item : chunk) out.push_back(item.item_id);
    return out;
  }

  std::optional<engine::SharedEngine> engine_;
};

TEST_F(ItemChunksTest, EveryItemComesOnceInIdOrderTombstonesIncluded) {
  for (const char* id : {"e", "a", "d", "b", "c"}) put(id, std::string("Docs/") + id);
  put("f", "Docs/gone", true);
  ItemChunks chunks(*engine_, 4);
  EXPECT_THAT(ids(chunks.next()), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(ids(chunks.next()), ElementsAre("e", "f"));
  EXPECT_THAT(ids(chunks.next()), IsEmpty());
  EXPECT_THAT(ids(chunks.next()), IsEmpty());
}

// The engine goes on between chunks: what comes later in id order shows,
// what was read or lies behind the position does not show again, and an
// item removed before its chunk does not show at all.
TEST_F(ItemChunksTest, ChangesBetweenChunksShowOnlyAheadOfThePosition) {
  for (const char* id : {"b", "c", "d", "e"}) put(id, std::string("Docs/") + id);
  ItemChunks chunks(*engine_, 2);
  EXPECT_THAT(ids(chunks.next()), ElementsAre("b", "c"));
  put("a", "Docs/a");
  put("c", "Docs/c, renamed");
  erase("d");
  put("z", "Docs/z");
  const auto second = chunks.next();
  ASSERT_THAT(ids(second), ElementsAre("e", "z"));
  EXPECT_EQ(second[1].path, "Docs/z");
  EXPECT_THAT(ids(chunks.next()), IsEmpty());
}

// A reading that waits with a stop token ends when it ends, even while the
// engine is held by someone else.
TEST_F(ItemChunksTest, AReadingEndsWithItsStopToken) {
  for (const char* id : {"a", "b", "c"}) put(id, std::string("Docs/") + id);
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  ItemChunks chunks(*engine_, stop, 2);
  EXPECT_THAT(ids(chunks.next()), ElementsAre("a", "b"));
  const auto held = engine_->lock();
  stop.cancel();
  EXPECT_THAT(ids(chunks.next()), IsEmpty());
}

TEST_F(ItemChunksTest, AnEmptyEngineGivesNoChunk) {
  ItemChunks chunks(*engine_);
  EXPECT_THAT(ids(chunks.next()), IsEmpty());
}

// A tombstone that comes first in id order does not hide the live item at
// its path; a path held by tombstones alone has no live item.
TEST_F(ItemChunksTest, TheLiveItemAtAPathIsFoundPastTombstones) {
  put("0-gone", "Docs/same.txt", true);
  put("1-live", "Docs/same.txt");
  put("2-later", "Docs/same.txt");
  put("3-gone", "Docs/only-deleted.txt", true);
  EXPECT_TRUE(live_item_at_path(*engine_, "Docs/same.txt"));
  EXPECT_FALSE(live_item_at_path(*engine_, "Docs/only-deleted.txt"));
  EXPECT_FALSE(live_item_at_path(*engine_, "Docs/nothing.txt"));
  const auto held = engine_->lock();
  const store::LocalItemState* found = first_live_item_at_path(*held, "Docs/same.txt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->item_id, "1-live");
}

}  // namespace
}  // namespace quenzil::app
