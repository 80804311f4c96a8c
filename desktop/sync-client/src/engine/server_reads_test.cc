/*
 * Checks `list_below_folder` against a small server tree built in SetUp. The tree is three folders
 * deep with one file per folder. The tests cover a full listing at every depth that leaves the
 * engine's item map empty, a deleted or unknown start folder that yields none, and a failed
 * ListTree that fails the whole read.
 */
#include "sync-client/src/engine/server_reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

using testkit::EngineTest;
using testkit::SyncMethod;

using ::testing::UnorderedElementsAre;

// Paths in listing order; the tests compare them unordered.
std::vector<std::string> paths(const std::vector<protocol::SyncItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

// Team/Docs holding a.txt and Sub, Sub holding b.txt and Inner, Inner
// holding c.txt.
class ServerReadsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Docs sits one level below the space, so the listing must follow Sub and then Inner to reach
    // c.txt.
    const auto space = drive().add_space("Team").value();
    docs_ = drive().create_folder(space.item_id, "Docs").value();
    const auto sub = drive().create_folder(docs_.item_id, "Sub").value();
    const auto inner = drive().create_folder(sub.item_id, "Inner").value();
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "a"));
    ASSERT_TRUE(drive().put_file(sub.item_id, "b.txt", "b"));
    ASSERT_TRUE(drive().put_file(inner.item_id, "c.txt", "c"));
  }

  protocol::SyncItem docs_;
};

TEST_F(ServerReadsTest, EverythingBelowAFolderIsListedAtEveryDepthAndNothingIsRecorded) {
  SyncEngine engine = main_engine();
  auto below = list_below_folder(engine, docs_.item_id);
  ASSERT_TRUE(below) << base::format_error_chain(below.error());
  ASSERT_TRUE(*below);
  EXPECT_THAT(paths(**below), UnorderedElementsAre("/Team/Docs/a.txt", "/Team/Docs/Sub", "/Team/Docs/Sub/b.txt",
                                                   "/Team/Docs/Sub/Inner", "/Team/Docs/Sub/Inner/c.txt"));
  // The read never records what it lists, unlike `list_tree`.
  EXPECT_TRUE(engine.state().items.empty());
}

TEST_F(ServerReadsTest, AFolderTheServerDeletedOrNeverHadHoldsNothing) {
  SyncEngine engine = main_engine();
  // Deleting Docs makes the server report it deleted. "no-such-item" is never known, so GetItem
  // answers NotFound: both must give success with none.
  ASSERT_TRUE(drive().delete_item(docs_.item_id, ""));
  for (const std::string& id : {docs_.item_id, std::string("no-such-item")}) {
    auto below = list_below_folder(engine, id);
    ASSERT_TRUE(below) << id << ": " << base::format_error_chain(below.error());
    EXPECT_FALSE(*below) << id;
  }
}

TEST_F(ServerReadsTest, AListingThatFailsIsTheReadsFailure) {
  SyncEngine engine = main_engine();
  // UNAVAILABLE is not NotFound. The first ListTree of Docs fails, and the whole read fails
  // instead of giving none.
  faults().fail_next(SyncMethod::kListTree, grpc::StatusCode::UNAVAILABLE, "down");
  EXPECT_FALSE(list_below_folder(engine, docs_.item_id));
}

}  // namespace
}  // namespace quenzil::engine
