/*
 * Tests path resolution against an in-memory engine whose item map is filled by hand. Cases cover
 * tombstones, backslashes, top-level paths, several items at one path with and without a revision
 * hint, queued moves, and the two unmatched-folder messages.
 */
#include "app/src/mirror_uploads/item_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/log/log_capture.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

class ItemResolutionTest : public quenzil::testkit::EngineTest {
 protected:
  // insert_or_assign keys by id, so adding the same id twice keeps only the second entry.
  void add(std::string id, std::string path, std::string revision, bool deleted = false) {
    store::LocalItemState entry;
    entry.item_id = id;
    entry.path = std::move(path);
    entry.revision_id = std::move(revision);
    entry.deleted = deleted;
    engine_->mutable_state().items.insert_or_assign(std::move(id), std::move(entry));
  }

  void SetUp() override {
    EngineTest::SetUp();
    // The engine is built after the base fixture's SetUp. The optional is what allows that order.
    engine_.emplace(memory_engine());
  }

  std::optional<engine::SyncEngine> engine_;
};

TEST_F(ItemResolutionTest, FindsTheItemAndItsFolderAmongLiveItems) {
  add("f1", "Docs", "");
  add("f2", "Docs/Reports", "folder:1");
  add("a", "Docs/Reports/q1.txt", "r-a");
  add("old", "Docs/Reports/q2.txt", "r-old", /*deleted=*/true);
  // The item with the empty path is the parent found for paths without a slash.
  add("root", "", "");
  add("t", "top.txt", "r-t");
  struct Case {
    std::string path;
    ResolvedPath want;
  };
  // Each case lists the parent, item and revision. For "Docs/Reports/q2.txt" only the tombstone
  // stands there, so the item is empty but parent f2 is still found. For "Docs", the parent text
  // is "", giving root, and f1 has revision "".
  const Case cases[] = {
      {"Docs/Reports/q1.txt", {"f2", "a", "r-a"}},
      {"Docs\\Reports\\q1.txt", {"f2", "a", "r-a"}},
      {"Docs/Reports/q2.txt", {"f2", std::nullopt, std::nullopt}},
      {"Docs/Missing/x.txt", {std::nullopt, std::nullopt, std::nullopt}},
      {"top.txt", {"root", "t", "r-t"}},
      {"Docs", {"root", "f1", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_item_for_path(*engine_, c.path, std::nullopt), c.want);
  }
}

TEST_F(ItemResolutionTest, OfSeveralItemsAtOnePathTheManifestsRevisionWins) {
  add("f", "Docs", "");
  add("x", "Docs/a.txt", "r-x");
  add("y", "Docs/a.txt", "r-y");
  log::LogCapture capture;
  // Each call finds x and y at the same path, so each logs the warning once. The hint "r-y"
  // selects y.
  EXPECT_EQ(resolve_item_for_path(*engine_, "Docs/a.txt", "r-y").item_id, "y");
  // No match has revision "r-none", so the first in id order, x, is kept.
  EXPECT_EQ(resolve_item_for_path(*engine_, "Docs/a.txt", "r-none").item_id, "x");
  EXPECT_EQ(resolve_item_for_path(*engine_, "Docs/a.txt", std::nullopt).item_id, "x");
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::daemon"),
              ElementsAre("multiple live items matched path 'Docs/a.txt' (2 records); preferring manifest-backed item",
                          "multiple live items matched path 'Docs/a.txt' (2 records); preferring manifest-backed item",
                          "multiple live items matched path 'Docs/a.txt' (2 records); preferring manifest-backed item"));
}

// The user moved a folder and a file in it; neither move has reached the
// server. Every path is resolved where the user put things: a change under
// the new names is a change of those items (never a new file or a second
// folder on the server), and nothing stands at the old names any more.
TEST_F(ItemResolutionTest, QueuedMovesTakeTheirItemsToTheirNewPaths) {
  add("root", "", "");
  add("f1", "Docs", "");
  add("f2", "Docs/Reports", "folder:1");
  add("a", "Docs/Reports/q1.txt", "r-a");
  add("b", "Docs/Reports/q2.txt", "r-b");
  // Queues a move with no expected revision. Only the pending mutation list changes, while the
  // items keep their stored paths.
  const auto queue_move = [&](std::string id, std::string item, std::string parent, std::string name) {
    engine_->pending_mutations().push_back(store::PendingMutationRecord{
        .mutation_id = std::move(id),
        .mutation = store::MoveRequest{.item_id = std::move(item), .new_parent_item_id = std::move(parent),
                                       .new_name = std::move(name), .expected_revision = std::nullopt}});
  };
  // Renames q1.txt to q9.txt inside the same folder, f2.
  queue_move("m1", "a", "f2", "q9.txt");
  // Renames folder f2 to "Archive" under the same parent, so every item stored under
  // "Docs/Reports" now resolves under "Docs/Archive".
  queue_move("m2", "f2", "f1", "Archive");
  struct Case {
    std::string path;
    ResolvedPath want;
  };
  // b was never moved itself but follows its folder to "Docs/Archive/q2.txt". The old folder path
  // keeps parent f1 but has no item. "Docs/Archive/q1.txt" finds no item because a now sits at
  // q9.txt.
  const Case cases[] = {
      {"Docs/Archive/q9.txt", {"f2", "a", "r-a"}},
      {"Docs/Archive/q2.txt", {"f2", "b", "r-b"}},
      {"Docs/Archive/new.txt", {"f2", std::nullopt, std::nullopt}},
      {"Docs/Archive", {"f1", "f2", "folder:1"}},
      {"Docs/Reports", {"f1", std::nullopt, std::nullopt}},
      {"Docs/Reports/q2.txt", {std::nullopt, std::nullopt, std::nullopt}},
      {"Docs/Archive/q1.txt", {"f2", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_item_for_path(*engine_, c.path, std::nullopt), c.want);
  }
}

TEST(UnmatchedFolderMessage, NamesTheKeyOrSendsTheFileIntoAWorkspace) {
  EXPECT_EQ(unmatched_folder_message("Archive/x.txt"),
            "Quenzil could not match Archive/x.txt to a synced server folder. Wait for the folder to appear "
            "from the server, then retry.");
  // "/x.txt" has its slash at index 0, and "" has no slash, so both count as top-level keys along
  // with "x.txt".
  for (const char* key : {"x.txt", "/x.txt", ""}) {
    EXPECT_EQ(unmatched_folder_message(key),
              "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.")
        << key;
  }
}

}  // namespace
}  // namespace quenzil::app
