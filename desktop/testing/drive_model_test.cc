/*
 * Exercises DriveModel's change feed and tree on a manual clock. Each test starts from a single
 * space "S" whose id is "s", created in SetUp. ids_since reads one feed page after a cursor, and
 * listed pages through a folder one item at a time. The tests cover one feed entry per state an
 * item goes through, the depth-first order of changes below a folder, paths after moves and
 * deletes, per-device space selection, refusal of cursors from a forgotten feed, and exact path
 * lookup.
 */
#include "testing/drive_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::testkit {
namespace {

using ::testing::ElementsAre;

// A model on a manual clock with one space "S" (id "s").
class DriveModelTest : public ::testing::Test {
 protected:
  // The space's creation is the first feed entry of every test, so the feed indices below count
  // from it.
  void SetUp() override { ASSERT_TRUE(model_.add_space("S", {"s", ""})); }

  // The item ids of the feed entries after `cursor`.
  std::vector<std::string> ids_since(const std::string& cursor) {
    // A single page is read, so a test must not produce more changes than kMaxPageSize.
    auto page = model_.list_changes(cursor, kMaxPageSize);
    EXPECT_TRUE(page);
    std::vector<std::string> ids;
    if (page) {
      for (const auto& change : page->changes) ids.push_back(change.item_id);
    }
    return ids;
  }

  // The names of a folder's live children, all pages.
  std::vector<std::string> listed(const std::string& folder_id) {
    std::vector<std::string> names;
    std::string token;
    do {
      // A page size of 1 makes every child take its own request, which exercises next_page_token;
      // an empty token ends the loop.
      auto page = model_.list_tree("s", folder_id, token, 1);
      EXPECT_TRUE(page);
      if (!page) break;
      for (const auto& item : page->items) names.push_back(item.name);
      token = page->next_page_token;
    } while (!token.empty());
    return names;
  }

  // The updated_at strings asserted in the first test are formatted from this start value;
  // clock_.advance(1000) moves them by one second.
  base::ManualClock clock_{1709280000000};
  DriveModel model_{clock_};
};

TEST_F(DriveModelTest, FeedKeepsEveryStateAnItemHad) {
  ASSERT_TRUE(model_.create_folder("s", "d", {"d", ""}));
  const SyncItem first = model_.put_file("d", "f.txt", "one", {"f", ""}).value();
  clock_.advance(1000);
  // Putting the same name again adds a revision to "f" instead of creating a new file, so it shows
  // as kChangeUpdated.
  const SyncItem second = model_.put_file("d", "f.txt", "two").value();
  ASSERT_TRUE(model_.move_item("f", "", "g.txt", ""));
  ASSERT_TRUE(model_.set_read_only("f", true));
  ASSERT_TRUE(model_.set_read_only("f", false));
  ASSERT_TRUE(model_.delete_item("f", ""));

  const std::vector<ChangeEvent> feed = model_.changes();
  // Two entries come from space "s" and folder "d", and six from the life of "f".
  ASSERT_EQ(feed.size(), 8u);
  struct Want {
    int32_t kind;
    std::string revision_id, path;
    bool read_only, deleted;
  };
  const Want wants[] = {
      {kChangeCreated, first.revision_id, "/S/d/f.txt", false, false},
      {kChangeUpdated, second.revision_id, "/S/d/f.txt", false, false},
      {kChangeMoved, second.revision_id, "/S/d/g.txt", false, false},
      {kChangeUpdated, second.revision_id, "/S/d/g.txt", true, false},
      {kChangeUpdated, second.revision_id, "/S/d/g.txt", false, false},
      {kChangeDeleted, second.revision_id, "/S/d/g.txt", false, true},
  };
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(i);
    // The offset of 2 skips the space and folder entries. Sequences start at 1, so entry i + 2 has
    // sequence i + 3.
    const ChangeEvent& event = feed[i + 2];
    ASSERT_TRUE(event.item);
    EXPECT_EQ(event.sequence, i + 3);
    EXPECT_EQ(event.cursor, "seq:" + std::to_string(i + 3));
    EXPECT_EQ(event.kind, wants[i].kind);
    EXPECT_EQ(event.item->revision_id, wants[i].revision_id);
    EXPECT_EQ(event.item->path, wants[i].path);
    EXPECT_EQ(event.item->read_only, wants[i].read_only);
    EXPECT_EQ(event.item->deleted, wants[i].deleted);
    // Every change to "f" raises metadata_version by one, including read-only toggles and the
    // delete.
    EXPECT_EQ(event.item->metadata_version, std::to_string(i + 1));
    EXPECT_EQ(event.occurred_at, event.item->updated_at);
  }
  EXPECT_EQ(feed[2].previous_path, "");
  // Only the move entry carries the previous path, name and parent.
  EXPECT_EQ(feed[4].previous_path, "/S/d/f.txt");
  EXPECT_EQ(feed[4].previous_name, "f.txt");
  EXPECT_EQ(feed[4].previous_parent_item_id, "d");
  EXPECT_EQ(feed[2].item->updated_at, "2024-03-01T08:00:00.000Z");
  EXPECT_EQ(feed[3].item->updated_at, "2024-03-01T08:00:01.000Z");
  // content() still returns the last revision after the item is deleted.
  EXPECT_EQ(model_.content("f"), "two");
}

// Changes that reach everything below a folder go depth first, the children
// of each folder in the order of their ids; deleted children follow a move
// and a change of read-only without a feed entry.
TEST_F(DriveModelTest, ChangesBelowAFolderGoThroughItsChildrenInIdOrder) {
  ASSERT_TRUE(model_.create_folder("s", "box", {"box", ""}));
  // The ids are chosen so their order differs from the name order: "a" is k2, "b" is k1, "c" is k3
  // and folder "z" is k0.
  ASSERT_TRUE(model_.put_file("box", "a", "", {"k2", ""}));
  ASSERT_TRUE(model_.put_file("box", "b", "", {"k1", ""}));
  ASSERT_TRUE(model_.put_file("box", "c", "", {"k3", ""}));
  ASSERT_TRUE(model_.create_folder("box", "z", {"k0", ""}));
  ASSERT_TRUE(model_.put_file("k0", "x", "", {"j", ""}));
  // "c" (k3) is deleted before the folder changes. It still follows the move and read-only flag,
  // as checked below, but gets no entry.
  ASSERT_TRUE(model_.delete_item("k3", ""));

  std::string head = model_.head_cursor();
  ASSERT_TRUE(model_.move_item("box", "", "crate", ""));
  // Worked order: "box" first, then its children by id, k0 before k1 and k2. k0 is a folder, so
  // its child "j" comes right after it.
  EXPECT_THAT(ids_since(head), ElementsAre("box", "k0", "j", "k1", "k2"));
  EXPECT_EQ(model_.get_item("k3")->path, "/S/crate/c");
  EXPECT_EQ(model_.get_item("j")->path, "/S/crate/z/x");

  head = model_.head_cursor();
  ASSERT_TRUE(model_.set_read_only("box", true));
  EXPECT_THAT(ids_since(head), ElementsAre("box", "k0", "j", "k1", "k2"));
  EXPECT_TRUE(model_.get_item("k3")->read_only);
  ASSERT_TRUE(model_.set_read_only("box", false));

  head = model_.head_cursor();
  ASSERT_TRUE(model_.delete_item("box", ""));
  EXPECT_THAT(ids_since(head), ElementsAre("box", "k0", "j", "k1", "k2"));
}

TEST_F(DriveModelTest, PathsAndNamesFollowMovesAndDeletes) {
  ASSERT_TRUE(model_.create_folder("s", "d", {"d", ""}));
  ASSERT_TRUE(model_.create_folder("s", "e", {"e", ""}));
  ASSERT_TRUE(model_.put_file("d", "f.txt", "1", {"f", ""}));
  ASSERT_TRUE(model_.put_file("d", "h.txt", "1", {"h", ""}));

  // An empty parent keeps the item in its folder, so this is a rename inside "d".
  ASSERT_TRUE(model_.move_item("f", "", "g.txt", ""));
  EXPECT_FALSE(model_.item_at_path("/S/d/f.txt"));
  EXPECT_EQ(model_.item_at_path("/S/d/g.txt")->item_id, "f");
  // The old name is free again: a new file, not a revision of the moved one.
  const SyncItem again = model_.put_file("d", "f.txt", "2").value();
  EXPECT_NE(again.item_id, "f");
  EXPECT_THAT(listed("d"), ElementsAre("f.txt", "g.txt", "h.txt"));

  ASSERT_TRUE(model_.delete_item("f", ""));
  EXPECT_FALSE(model_.item_at_path("/S/d/g.txt"));
  const SyncItem reborn = model_.put_file("d", "g.txt", "3").value();
  EXPECT_NE(reborn.item_id, "f");
  EXPECT_EQ(model_.item_at_path("/S/d/g.txt")->item_id, reborn.item_id);
  // The live "g.txt" blocks a folder of that name; the message starts with the quoted text.
  EXPECT_EQ(model_.create_folder("d", "g.txt").error().message().find("name already taken"), 0u);

  // An empty name keeps "h.txt" and moves it to "e".
  ASSERT_TRUE(model_.move_item("h", "e", "", ""));
  EXPECT_THAT(listed("d"), ElementsAre("f.txt", "g.txt"));
  EXPECT_THAT(listed("e"), ElementsAre("h.txt"));
  // Moving "d" carries its descendants, so their old paths stop resolving.
  ASSERT_TRUE(model_.move_item("d", "e", "", ""));
  EXPECT_FALSE(model_.item_at_path("/S/d"));
  EXPECT_FALSE(model_.item_at_path("/S/d/f.txt"));
  EXPECT_EQ(model_.item_at_path("/S/e/d/f.txt")->item_id, again.item_id);
  EXPECT_EQ(model_.item_at_path("/S/e/d/g.txt")->item_id, reborn.item_id);
  EXPECT_THAT(listed("e"), ElementsAre("d", "h.txt"));
  // An empty folder id lists the top of space "s".
  EXPECT_THAT(listed(""), ElementsAre("e"));
  // A move onto a name that a deleted item had is allowed.
  ASSERT_TRUE(model_.move_item("h", "d", "", ""));
  EXPECT_EQ(model_.item_at_path("/S/e/d/h.txt")->item_id, "h");
}

TEST_F(DriveModelTest, EachDeviceSeesTheChangesOfTheSpacesItSelected) {
  ASSERT_TRUE(model_.add_space("T", {"t", ""}));
  ASSERT_TRUE(model_.create_folder("s", "in-s", {"ds", ""}));
  ASSERT_TRUE(model_.create_folder("t", "in-t", {"dt", ""}));
  ASSERT_TRUE(model_.set_selected_spaces({"s"}, "dev-s"));
  ASSERT_THAT(model_.selected_spaces("dev-s"), ::testing::SizeIs(1));
  // A device that never chose spaces sees the changes of both "s" and "t".
  EXPECT_THAT(model_.selected_spaces("dev-other"), ::testing::SizeIs(2)) << "no choice of its own: every space";

  const auto ids_for = [&](const std::string& device) {
    std::vector<std::string> ids;
    auto page = model_.list_changes("", kMaxPageSize, device);
    EXPECT_TRUE(page);
    if (page) {
      for (const auto& change : page->changes) ids.push_back(change.item_id);
      // next_cursor reaches the head even when the device is shown fewer entries, so it does not
      // read the hidden ones again.
      EXPECT_EQ(page->next_cursor, model_.head_cursor()) << "the cursor passes what the device does not see";
    }
    return ids;
  };
  // "t" and "dt" are filtered out for "dev-s".
  EXPECT_THAT(ids_for("dev-s"), ElementsAre("s", "ds"));
  EXPECT_THAT(ids_for("dev-other"), ElementsAre("s", "t", "ds", "dt"));

  // A move out of a selected space reaches its devices; what happens there afterwards does not.
  ASSERT_TRUE(model_.move_item("ds", "t", "", ""));
  const std::string before = model_.head_cursor();
  ASSERT_TRUE(model_.create_folder("ds", "deeper", {"deeper", ""}));
  // Entry 3 is the creation of "dt", so this reads the move of "ds" and the creation of "deeper".
  // Only the move is shown to "dev-s", because "ds" now lives in "t".
  auto moved = model_.list_changes(model_.changes()[3].cursor, kMaxPageSize, "dev-s");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->changes.size(), 1u);
  EXPECT_EQ(moved->changes[0].item_id, "ds");
  EXPECT_EQ(moved->changes[0].item->space_id, "t");
  EXPECT_TRUE(model_.list_changes(before, kMaxPageSize, "dev-s")->changes.empty());
}

TEST_F(DriveModelTest, AForgottenFeedRefusesItsOldCursors) {
  ASSERT_TRUE(model_.create_folder("s", "d", {"d", ""}));
  const std::string old_cursor = model_.head_cursor();
  // Drops the feed's entries but not the tree, as the last check of this test shows.
  model_.forget_feed();
  ASSERT_TRUE(model_.create_folder("s", "e", {"e", ""}));

  auto refused = model_.list_changes(old_cursor, kMaxPageSize);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown cursor: " + old_cursor);
  // An empty cursor reads from the start of what is left of the feed.
  EXPECT_THAT(ids_since(""), ElementsAre("e")) << "only what changed since";
  EXPECT_TRUE(listed("s").size() == 2u) << "the tree still holds everything";
}

TEST_F(DriveModelTest, FindsOnlyTheExactPathOfALiveItem) {
  ASSERT_TRUE(model_.create_folder("s", "d", {"d", ""}));
  ASSERT_TRUE(model_.put_file("d", "f.txt", "1", {"f", ""}));
  struct Case {
    std::string path;
    std::string want;  // the item id, or empty for none
  };
  // Only a path with one leading slash, the space's name as its first segment, no empty or
  // trailing segment and exact case is found. ".." is not resolved, and a path through a file
  // finds nothing.
  const Case cases[] = {
      {"/S", "s"},   {"/S/d", "d"},        {"/S/d/f.txt", "f"}, {"S/d/f.txt", ""},
      {"/S/d/", ""}, {"//S/d", ""},        {"/S//d", ""},       {"/", ""},
      {"", ""},      {"/S/d/f.txt/x", ""}, {"/S/D", ""},        {"/S/d/../d", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = model_.item_at_path(c.path);
    EXPECT_EQ(found ? found->item_id : "", c.want);
  }
}

}  // namespace
}  // namespace quenzil::testkit
