/*
 * Exercises ItemIndex through its public calls: rebuilding from an engine item map, inserting and
 * removing entries by item id, lookups by key and by id, folder listings, subtree moves and
 * deletions, and indexing server items. Small helpers build records with fixed sizes and times, so
 * each test can compare whole IndexedItem values. The fixture's manual clock is the only time
 * source, and one server-item test relies on it when a timestamp cannot be read. Call order
 * matters: which member of a case-only collision keeps its name during a rebuild depends on what
 * the index held before.
 */
#include "app/src/index/item_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Items = store::ItemMap;

// Every engine item gets size 10 and time 1000, so RecordsComeFromTheEngineItems can compare a
// whole record; the tests pass an empty revision to make a folder.
store::LocalItemState item(std::string id, std::string path, std::string revision = "r1",
                           store::HydrationStatus status = store::HydrationStatus::Placeholder) {
  store::LocalItemState state;
  state.item_id = std::move(id);
  state.path = std::move(path);
  state.revision_id = std::move(revision);
  state.hydration_status = status;
  state.size_bytes = 10;
  state.updated_at_ms = 1000;
  return state;
}

Items state_items_of(std::initializer_list<store::LocalItemState> list) {
  Items items;
  for (const auto& entry : list) items.emplace(entry.item_id, entry);
  return items;
}

// Size 1 and time 2 set direct inserts apart from rebuilt records; is_folder follows the revision,
// so record(id, "") is a folder, and has_local_copy is always false.
IndexedItem record(std::string id, std::string revision = "r1") {
  return IndexedItem{std::move(id), revision, 1, 2, is_folder_revision(revision), false};
}

// Sorting lets listings be compared whatever order the index returns them in.
std::vector<std::string> keys_of(std::vector<IndexEntry> entries) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  std::ranges::sort(keys);
  return keys;
}

class ItemIndexTest : public ::testing::Test {
 protected:
  // Starts at 1'700'000'000'000 ms; the server-item test expects this value when the server's time
  // cannot be parsed.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'700'000'000'000);
  ItemIndex index_{clock_};
};

TEST_F(ItemIndexTest, RebuildIndexesLiveItemsUnderTheirNumberedNames) {
  store::LocalItemState gone = item("g", "Docs/gone.txt");
  gone.deleted = true;
  // "a" and "b" differ only in case; with nothing held, the lower item id "a" keeps its path and
  // "b" becomes "Docs/Report (2).pdf". The deleted item is not indexed, but the folder "Docs" and
  // the root "" are.
  index_.rebuild_item_index(state_items_of({item("b", "Docs/Report.pdf"), item("a", "docs/report.pdf"),
                                      item("d", "Docs", ""), gone, item("root", "", "")}));
  // Only the numbered key is listed: "docs/report.pdf" lies under "docs", and folder matching is
  // case-sensitive.
  EXPECT_THAT(keys_of(index_.children_of_folder("Docs")), ElementsAre("Docs/Report (2).pdf"));
  EXPECT_EQ(index_.lookup_item_by_path("docs/report.pdf")->item_id, "a");
  EXPECT_EQ(index_.lookup_item_by_path("")->item_id, "root");
  EXPECT_FALSE(index_.lookup_item_by_path("Docs/gone.txt"));
  // Two files (a, b) and two folders (d, root).
  EXPECT_EQ(index_.count_index_items(), (IndexCounts{2, 2}));

  // Rebuilt again, the names stay: "a" is held under its own path.
  index_.rebuild_item_index(state_items_of({item("b", "Docs/Report.pdf"), item("a", "docs/report.pdf")}));
  // "b" sits only under its numbered key, not its own path, so it does not count as held and is
  // numbered again.
  EXPECT_EQ(index_.lookup_item_by_path("Docs/Report (2).pdf")->item_id, "b");

  // Held under its own path, "b" keeps it and "a" is numbered instead.
  index_.insert_index_item("Docs/Report.pdf", record("b"));
  // Dropping every entry of "a" leaves it unheld, while "b" now also sits under its own path.
  index_.update_item_index("a");
  index_.rebuild_item_index(state_items_of({item("b", "Docs/Report.pdf"), item("a", "docs/report.pdf")}));
  EXPECT_EQ(index_.lookup_item_by_path("Docs/Report.pdf")->item_id, "b");
  EXPECT_EQ(index_.lookup_item_by_path("docs/report (2).pdf")->item_id, "a");
}

TEST_F(ItemIndexTest, RecordsComeFromTheEngineItems) {
  index_.rebuild_item_index(state_items_of({
      item("h", "h.txt", "r1", store::HydrationStatus::Hydrated),
      item("p", "p.txt", "r1", store::HydrationStatus::Partial),
      item("n", "n.txt", "r1", store::HydrationStatus::Pinned),
      item("e", "e", ""), item("f", "f", "folder:x"), item("c", "c", "r:1"),
  }));
  // Fields in order: id, revision, size, time, is_folder, has_local_copy; Hydrated and Partial
  // count as a local copy, Pinned does not.
  EXPECT_EQ(*index_.lookup_item_by_path("h.txt"), (IndexedItem{"h", "r1", 10, 1000, false, true}));
  EXPECT_TRUE(index_.lookup_item_by_path("p.txt")->has_local_copy);
  EXPECT_FALSE(index_.lookup_item_by_path("n.txt")->has_local_copy);
  // The revisions "", "folder:x" and "r:1" all count as folders here.
  for (const char* folder : {"e", "f", "c"}) EXPECT_TRUE(index_.lookup_item_by_path(folder)->is_folder);
  EXPECT_EQ(index_.count_index_items(), (IndexCounts{3, 3}));
}

TEST_F(ItemIndexTest, FoldersWithCaseOnlyDifferencesKeepTheirOwnKeys) {
  // Folders are never numbered, so "A" and "a" keep separate keys.
  index_.rebuild_item_index(state_items_of({item("1", "A", ""), item("2", "a", "")}));
  EXPECT_EQ(index_.lookup_item_by_path("A")->item_id, "1");
  EXPECT_EQ(index_.lookup_item_by_path("a")->item_id, "2");
}

TEST_F(ItemIndexTest, LookupUsesTheIndexFormExactly) {
  index_.insert_index_item("Docs/a.txt", record("a"));
  // Leading "/" and "\\" in any mix are dropped, and "\\" becomes "/" before the lookup.
  for (const char* path : {"Docs/a.txt", "\\Docs\\a.txt", "//Docs/a.txt", "/\\Docs/a.txt"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(index_.lookup_item_by_path(path));
    EXPECT_EQ(index_.lookup_item_by_path(path)->item_id, "a");
  }
  // A trailing slash and a change of case both miss: the normalised key must match exactly.
  EXPECT_FALSE(index_.lookup_item_by_path("Docs/a.txt/"));
  EXPECT_FALSE(index_.lookup_item_by_path("docs/a.txt"));
  // Inserts normalise the same way, so this key is stored as "Docs/b.txt".
  index_.insert_index_item("\\Docs\\b.txt", record("b"));
  EXPECT_THAT(index_.snapshot_item_index(), UnorderedElementsAre("Docs/a.txt", "Docs/b.txt"));
}

TEST_F(ItemIndexTest, FindItemByKeyFallsBackToTheSanitisedSpelling) {
  index_.insert_index_item("Docs/a.txt", record("a"));
  index_.insert_index_item("Q&A: notes?.md", record("q"));
  index_.insert_index_item("con/x.", record("c"));
  // A key is tried as given after normalising; failing that, it is matched to the stored key whose
  // sanitised spelling it is: ":" and "?" become "_", a folder "con" gains "_", and a trailing dot
  // is dropped.
  EXPECT_EQ(index_.find_item_by_key("\\Docs\\a.txt"), "Docs/a.txt");
  EXPECT_EQ(index_.find_item_by_key("/Q&A_ notes_.md"), "Q&A: notes?.md");
  EXPECT_EQ(index_.find_item_by_key("con_/x"), "con/x.");
  // An unknown key comes back normalised.
  EXPECT_EQ(index_.find_item_by_key("\\New\\file.txt"), "New/file.txt");
  // Once the original is gone, so is the way to it.
  index_.update_item_index("q");
  // With "q" removed, nothing maps to the sanitised spelling, so it comes back unchanged.
  EXPECT_EQ(index_.find_item_by_key("Q&A_ notes_.md"), "Q&A_ notes_.md");
}

TEST_F(ItemIndexTest, ChildrenOfAFolderKnownOnlyFromDeeperPathsAreMadeUp) {
  index_.insert_index_item("Docs/Sub/f.txt", record("f"));
  // A folder with no entry of its own is made up from a deeper key: its id is "path:" plus the
  // key, its revision is "folder:" plus the key, and its size and time are zero.
  EXPECT_THAT(index_.children_of_folder("Docs"),
              ElementsAre(Pair("Docs/Sub", IndexedItem{"path:Docs/Sub", "folder:Docs/Sub", 0, 0,
                                                       true, false})));
  EXPECT_THAT(index_.children_of_folder(std::nullopt),
              ElementsAre(Pair("Docs", synthetic_folder_entry("Docs"))));
  index_.insert_index_item("Docs/Sub", record("sub", ""));
  // A real entry replaces the made-up one, and "/Docs/" is normalised to "Docs".
  EXPECT_THAT(index_.children_of_folder("/Docs/"), ElementsAre(Pair("Docs/Sub", record("sub", ""))));
  index_.update_item_index("f");
  // With "f" gone, the real "sub" entry is still listed.
  EXPECT_THAT(index_.children_of_folder("Docs"), ElementsAre(Pair("Docs/Sub", record("sub", ""))));
  index_.update_item_index("sub");
  // Once nothing lies below a folder, no folder is made up.
  EXPECT_THAT(index_.children_of_folder("Docs"), IsEmpty());
  EXPECT_THAT(index_.children_of_folder(std::nullopt), IsEmpty());
}

TEST_F(ItemIndexTest, ChildrenSkipTheFolderItselfAndTheEmptyKey) {
  index_.insert_index_item("", record("root", ""));
  index_.insert_index_item("top.txt", record("t"));
  index_.insert_index_item("Docs/", record("slash", ""));
  index_.insert_index_item("Docs/a.txt", record("a"));
  // The root's own empty key and the "Docs/" entry are not children, and "Docs" appears once even
  // though two keys lie under it.
  EXPECT_THAT(keys_of(index_.children_of_folder(std::nullopt)), ElementsAre("Docs", "top.txt"));
  // nullopt and "" both name the root.
  EXPECT_THAT(keys_of(index_.children_of_folder("")), ElementsAre("Docs", "top.txt"));
  EXPECT_THAT(keys_of(index_.children_of_folder("Docs")), ElementsAre("Docs/a.txt"));
  // Trailing slashes on the folder are ignored.
  EXPECT_THAT(keys_of(index_.children_of_folder("Docs//")), ElementsAre("Docs/a.txt"));
}

TEST_F(ItemIndexTest, LookupsByItemId) {
  index_.insert_index_item("Docs/", record("slash", ""));
  index_.insert_index_item("top", record("top", ""));
  index_.insert_index_item("Docs/x/y.txt", record("y"));
  // The name is the key's last segment; "Docs/" ends in an empty one, so it has none.
  EXPECT_EQ(index_.split_item_path_by_id("slash"), std::nullopt);
  EXPECT_EQ(index_.split_item_path_by_id("top"), "top");
  EXPECT_EQ(index_.split_item_path_by_id("y"), "y.txt");
  EXPECT_EQ(index_.split_item_path_by_id("unknown"), std::nullopt);
  EXPECT_EQ(index_.find_item_by_id("y"), record("y"));
  EXPECT_EQ(index_.find_item_entry_by_id("y"), (IndexEntry{"Docs/x/y.txt", record("y")}));
  EXPECT_EQ(index_.find_item_by_id("unknown"), std::nullopt);
}

TEST_F(ItemIndexTest, UpdateRemovesEveryEntryOfTheItem) {
  // One item id may sit under several keys, and update_item_index drops them all.
  index_.insert_index_item("one", record("dup"));
  index_.insert_index_item("two", record("dup"));
  index_.insert_index_item("three", record("other"));
  index_.update_item_index("dup");
  EXPECT_THAT(index_.snapshot_item_index(), UnorderedElementsAre("three"));
  // Replacing a record moves its key from one item id to the other.
  index_.insert_index_item("three", record("new"));
  EXPECT_EQ(index_.find_item_by_id("other"), std::nullopt);
  // The new id is found by the name of the key it took over.
  EXPECT_EQ(index_.split_item_path_by_id("new"), "three");
}

TEST_F(ItemIndexTest, AMovedFolderTakesEveryEntryBelowItAlong) {
  index_.insert_index_item("Docs", record("docs", ""));
  index_.insert_index_item("Docs/a.txt", record("a"));
  index_.insert_index_item("Docs/Sub", record("sub", ""));
  index_.insert_index_item("Docs/Sub/b.txt", record("b"));
  index_.insert_index_item("Docs/Sub/Deeper/c.txt", record("c"));
  index_.insert_index_item("Docs2/keep.txt", record("k"));
  index_.insert_index_item("Papers/a.txt", record("stale"));
  // The source is normalised like any key. Only keys below "Docs/" move, so "Docs2/keep.txt"
  // stays, and the existing "Papers/a.txt" is overwritten, which removes "stale".
  index_.move_subtree("/Docs/", "Papers");
  // The folder's own entry is the caller's to re-index.
  EXPECT_THAT(index_.snapshot_item_index(),
              UnorderedElementsAre("Docs", "Papers/a.txt", "Papers/Sub", "Papers/Sub/b.txt",
                                   "Papers/Sub/Deeper/c.txt", "Docs2/keep.txt"));
  EXPECT_EQ(index_.lookup_item_by_path("Papers/a.txt"), record("a"));
  EXPECT_EQ(index_.find_item_entry_by_id("c"), (IndexEntry{"Papers/Sub/Deeper/c.txt", record("c")}));
  EXPECT_EQ(index_.find_item_by_id("stale"), std::nullopt);
  EXPECT_THAT(keys_of(index_.children_of_folder("Docs")), IsEmpty());
  // "Deeper" is listed as a made-up folder, since only "c.txt" lies in it.
  EXPECT_THAT(keys_of(index_.children_of_folder("Papers/Sub")), ElementsAre("Papers/Sub/Deeper", "Papers/Sub/b.txt"));
  // Files a, b, c and k; folders docs and sub.
  EXPECT_EQ(index_.count_index_items(), (IndexCounts{4, 2}));
}

TEST_F(ItemIndexTest, ADeletedFolderTakesEveryEntryBelowItAway) {
  index_.insert_index_item("Docs", record("docs", ""));
  index_.insert_index_item("Docs/Sub", record("sub", ""));
  index_.insert_index_item("Docs/Sub/b.txt", record("b"));
  index_.insert_index_item("Docs//odd.txt", record("odd"));
  index_.insert_index_item("Docs2/keep.txt", record("k"));
  // Every key below "Docs/" goes, including "Docs//odd.txt"; "Docs" itself and "Docs2" stay.
  index_.remove_subtree("Docs");
  EXPECT_THAT(index_.snapshot_item_index(), UnorderedElementsAre("Docs", "Docs2/keep.txt"));
  EXPECT_THAT(keys_of(index_.children_of_folder("Docs")), IsEmpty());
  EXPECT_EQ(index_.count_index_items(), (IndexCounts{1, 1}));
  // Nothing is below the root's empty key.
  index_.remove_subtree("");
  EXPECT_EQ(index_.snapshot_item_index().size(), 2u);
}

// Fixed revision, size and an offset timestamp, so the whole resulting record can be checked.
protocol::SyncItem server_item(std::string id, std::string path) {
  protocol::SyncItem item;
  item.item_id = std::move(id);
  item.path = std::move(path);
  item.revision_id = "r9";
  item.size_bytes = 42;
  item.updated_at = "2024-03-01T10:00:00+02:00";
  return item;
}

TEST_F(ItemIndexTest, IndexServerItemBuildsTheRecordFromTheServerItem) {
  index_.index_server_item(server_item("s", "/Docs/new.txt"));
  // The leading "/" is dropped; the record takes the server's revision, size and time in
  // milliseconds, and is neither a folder nor a local copy.
  EXPECT_EQ(index_.lookup_item_by_path("Docs/new.txt"),
            (IndexedItem{"s", "r9", 42, 1709280000000, false, false}));

  protocol::SyncItem odd = server_item("o", "odd.txt");
  odd.size_bytes = -5;
  odd.updated_at = "yesterday";
  index_.index_server_item(odd);
  // A negative size is stored as 0.
  EXPECT_EQ(index_.lookup_item_by_path("odd.txt")->size_bytes, 0u);
  // An unreadable time falls back to the fixture's clock.
  EXPECT_EQ(index_.lookup_item_by_path("odd.txt")->updated_at_ms, 1'700'000'000'000);
}

TEST_F(ItemIndexTest, IndexServerItemKeepsKeysAndLeavesOthersPathsAlone) {
  // With nothing held, "a" keeps its path and "b" is numbered.
  index_.rebuild_item_index(state_items_of({item("a", "docs/report.pdf"), item("b", "Docs/Report.pdf")}));
  // "b" keeps its numbered key when the server returns it under its own path.
  index_.index_server_item(server_item("b", "Docs/Report.pdf"));
  // The record is refreshed in place with the server's revision.
  EXPECT_EQ(index_.lookup_item_by_path("Docs/Report (2).pdf")->revision_id, "r9");
  EXPECT_FALSE(index_.lookup_item_by_path("Docs/Report.pdf"));
  // A path held by another item id is left to it.
  index_.index_server_item(server_item("c", "docs/report.pdf"));
  EXPECT_EQ(index_.lookup_item_by_path("docs/report.pdf")->item_id, "a");
  // "c" gets no entry at all.
  EXPECT_EQ(index_.find_item_by_id("c"), std::nullopt);

  protocol::SyncItem deleted = server_item("d", "d.txt");
  deleted.deleted = true;
  index_.index_server_item(deleted);
  index_.index_server_item(server_item("e", ""));
  // The deleted item and the one with an empty path add nothing, leaving the two files.
  EXPECT_EQ(index_.count_index_items(), (IndexCounts{2, 0}));
}

// One parent per key that has a "/", with duplicates kept; "Docs/" gives "Docs" and "e.txt" gives
// none.
TEST(CollectParentDirs, GivesTheFolderOfEveryKeyThatHasOne) {
  std::vector<std::string> parents =
      collect_parent_dirs({"a/b.txt", "a/c/d.txt", "e.txt", "a/x.txt", "Docs/"});
  std::ranges::sort(parents);
  EXPECT_THAT(parents, ElementsAre("Docs", "a", "a", "a/c"));
}

}  // namespace
}  // namespace quenzil::app
