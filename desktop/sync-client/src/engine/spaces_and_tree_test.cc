/*
 * Runs the space and tree functions against a test drive, checking both the requests sent and what
 * ends up in memory and in the saved store. The cases cover page-token following and per-page
 * saving, and failures that keep earlier pages. They also cover listings cut short when the server
 * promises more for ever, and tree walks that meet repeated or cyclic folders. Other cases check
 * breadth-first listing of the selected spaces, item lookup, selection handling and items whose
 * names are not UTF-8. Scripted replies replace the drive's answers where a server must misbehave.
 */
#include "sync-client/src/engine/spaces_and_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync-client/src/store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::EngineTest;
using testkit::SyncMethod;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Item names in listing order, so ordering is checked too.
std::vector<std::string> names(const std::vector<protocol::SyncItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

class SpacesAndTreeTest : public EngineTest {
 protected:
  // Reads the saved state back from the database, showing what was persisted and not just held in
  // memory.
  store::LocalSyncState stored() {
    auto store = testkit::inspect_store(db_path());
    EXPECT_TRUE(store);
    return store::load_snapshot(*store).value().state;
  }
  // The page token of each ListTree request, in the order the requests were sent.
  std::vector<std::string> page_tokens() {
    std::vector<std::string> out;
    for (const auto& call : requests().of(SyncMethod::kListTree)) {
      out.push_back(call.message_as<pb::ListTreeRequest>().page_token());
    }
    return out;
  }
};

TEST_F(SpacesAndTreeTest, ListTreeFollowsPageTokensAndRecordsEveryItem) {
  const auto space = drive().add_space("Team").value();
  const auto docs = drive().create_folder(space.item_id, "Docs").value();
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(drive().put_file(docs.item_id, name, "x"));
  }
  SyncEngine engine = main_engine();
  // Five files at page size 2 take three pages (a b, c d, e), so three requests with the first
  // token empty.
  auto items = list_tree(engine, space.item_id, docs.item_id, 2);
  ASSERT_TRUE(items) << base::format_error_chain(items.error());
  EXPECT_THAT(names(items->items), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_FALSE(items->unfinished);
  EXPECT_THAT(page_tokens(), ElementsAre("", "after:b", "after:d"));
  const auto first = requests().of(SyncMethod::kListTree).at(0).message_as<pb::ListTreeRequest>();
  EXPECT_EQ(first.space_id(), space.item_id);
  EXPECT_EQ(first.parent_item_id(), docs.item_id);
  EXPECT_EQ(first.page_size(), 2u);
  EXPECT_EQ(first.context().device_name(), "Test device");
  // Only Docs' children are listed, so the map holds the five files and not Docs itself.
  EXPECT_EQ(engine.state().items.size(), 5u);
  // The last page's item was saved too, with its full path.
  EXPECT_EQ(stored().items.at(items->items[4].item_id).path, "Team/Docs/e");
}

TEST_F(SpacesAndTreeTest, ListTreeOfAnEmptyTopLevelMakesOneRequest) {
  const auto space = drive().add_space("Empty").value();
  SyncEngine engine = main_engine();
  // Absent parent and page size go out as an empty parent id and page size 0.
  auto items = list_tree(engine, space.item_id, std::nullopt, std::nullopt);
  ASSERT_TRUE(items);
  EXPECT_THAT(items->items, IsEmpty());
  const auto calls = requests().of(SyncMethod::kListTree);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message_as<pb::ListTreeRequest>().parent_item_id(), "");
  EXPECT_EQ(calls[0].message_as<pb::ListTreeRequest>().page_size(), 0u);
}

TEST_F(SpacesAndTreeTest, AFailingLaterPageKeepsTheItemsOfEarlierPages) {
  const auto space = drive().add_space("Team").value();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(drive().put_file(space.item_id, name, "x"));
  // A ScriptedCall left as it is lets the first page through, so only the second request fails.
  testkit::ScriptedCall pass;  // the first page is served normally
  faults().add(SyncMethod::kListTree, pass);
  faults().fail_next(SyncMethod::kListTree, grpc::StatusCode::UNAVAILABLE, "gone");
  SyncEngine engine = main_engine();
  // Page size 2 over three files: page one records a and b, then page two fails.
  auto items = list_tree(engine, space.item_id, std::nullopt, 2);
  ASSERT_FALSE(items);
  // The error carries the injected UNAVAILABLE status.
  EXPECT_EQ(items.error().grpc_status()->code, 14);
  // Items of the page that succeeded stay in memory after the failure.
  EXPECT_EQ(engine.state().items.size(), 2u);
}

// A page is saved once, after all of its items are in the item map: a save
// that fails ends the listing with every item of that page kept in memory.
TEST_F(SpacesAndTreeTest, APageThatCannotBeSavedEndsTheListingWithItsItemsInMemory) {
  const auto space = drive().add_space("Team").value();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(drive().put_file(space.item_id, name, "x"));
  // The save after the first page fails, so the listing stops without asking for the second page.
  SyncEngine engine = failing_engine();
  auto items = list_tree(engine, space.item_id, std::nullopt, 2);
  ASSERT_FALSE(items);
  EXPECT_EQ(engine.state().items.size(), 2u);
  EXPECT_EQ(requests().of(SyncMethod::kListTree).size(), 1u);
}

// An item named by its id, with a path under "Team/", of folder type or not as asked.
pb::SyncItem pb_item(const std::string& id, const std::string& space, bool folder) {
  pb::SyncItem item;
  item.set_item_id(id);
  item.set_space_id(space);
  item.set_name(id);
  item.set_path("Team/" + id);
  item.set_item_type(folder ? protocol::kItemTypeFolder : 1);
  return item;
}

// One ListTree reply holding the given items and promising the page token `next`; an empty `next`
// ends a listing.
pb::ListTreeResponse tree_page(std::vector<pb::SyncItem> items, const std::string& next) {
  pb::ListTreeResponse page;
  for (pb::SyncItem& item : items) *page.add_items() = std::move(item);
  page.set_next_page_token(next);
  return page;
}

// A server that hands out a page token it gave before would be asked for
// the same pages for ever; the listing stops there with an error.
TEST_F(SpacesAndTreeTest, AListingEndsWithWhatItReturnedWhenTheServerPromisesMoreForEver) {
  const auto space = drive().add_space("Team").value();
  struct Case {
    const char* name;
    std::vector<std::string> tokens;  // of the pages the server sends, in turn
    std::vector<std::string> items;   // the one item of each page, in turn
    // The request count is where the repeat rule or the no-new-items rule stops the listing.
    size_t requests;                  // made before the listing stops
    std::string unfinished;
  };
  const std::string top = "the top level of space " + space.item_id;
  std::vector<std::string> fresh_tokens;
  for (int i = 0; i < 100; ++i) fresh_tokens.push_back("t" + std::to_string(i));
  // Traced: "p" comes back on request 2, so 2 requests. a, b, a repeats on request 3. One item
  // under fresh tokens is new only on page 1, so 1 plus 10. Three rotating items are new on pages
  // 1 to 3, then 10 stale pages follow, so 3 plus 10.
  const Case cases[] = {
      {"the same token again", {"p"}, {"f-p"}, 2, "sync server repeated page token \"p\" while listing " + top},
      {"a round of two", {"a", "b"}, {"f-a", "f-b"}, 3, "sync server repeated page token \"a\" while listing " + top},
      {"a new token on every page, the same item", fresh_tokens, {"f"}, 1 + kTreePagesWithoutNewItems,
       "sync server gave page after page without new items while listing " + top},
      {"new tokens, the items going round", fresh_tokens, {"f-1", "f-2", "f-3"}, 3 + kTreePagesWithoutNewItems,
       "sync server gave page after page without new items while listing " + top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted replies and logged requests are reset so each case starts from nothing.
    faults().clear();
    requests().clear();
    // A hundred scripted pages outlast every case, so only the listing's own rule can end it.
    for (size_t page = 0; page < 100; ++page) {
      const std::string& token = c.tokens[page % c.tokens.size()];
      faults().reply_with(SyncMethod::kListTree,
                          tree_page({pb_item(c.items[page % c.items.size()], space.item_id, false)}, token));
    }
    SyncEngine engine = main_engine();
    auto listing = list_tree(engine, space.item_id, std::nullopt, 2);
    ASSERT_TRUE(listing) << base::format_error_chain(listing.error());
    EXPECT_EQ(listing->unfinished, c.unfinished);
    EXPECT_EQ(requests().of(SyncMethod::kListTree).size(), c.requests);
    // Items of the pages read before the stop are recorded even though the listing is unfinished.
    for (const std::string& item : c.items) EXPECT_TRUE(engine.state().items.contains(item)) << item;
  }
  // A folder's listing names the folder.
  faults().clear();
  requests().clear();
  // Twenty empty pages under fresh tokens: none repeats, but none brings anything new.
  for (uint32_t page = 0; page < 2 * kTreePagesWithoutNewItems; ++page) {
    faults().reply_with(SyncMethod::kListTree, tree_page({}, "p" + std::to_string(page)));
  }
  SyncEngine engine = main_engine();
  auto folder = list_tree(engine, space.item_id, std::string("docs"), 2);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->unfinished, "sync server gave page after page without new items while listing folder docs of space " +
                                    space.item_id);
  // Ten requests, not eleven: with no first page of new items, the count reaches 10 on the tenth
  // page.
  EXPECT_EQ(requests().of(SyncMethod::kListTree).size(), kTreePagesWithoutNewItems)
      << "empty pages count as pages without anything new";
}

// A folder that lists itself, a child that lists its parent, a folder
// named twice: each folder is listed once and the walk ends.
TEST_F(SpacesAndTreeTest, ATreeWalkListsEveryFolderOnceWhateverTheServerRepeats) {
  const auto space = drive().add_space("Team").value();
  const std::string s = space.item_id;
  // The top level: F, and F again.
  faults().reply_with(SyncMethod::kListTree, tree_page({pb_item("F", s, true), pb_item("F", s, true)}, ""));
  // F: itself, and G.
  faults().reply_with(SyncMethod::kListTree, tree_page({pb_item("F", s, true), pb_item("G", s, true)}, ""));
  // G: F, itself, the space's own root and a file; then, were anything
  // listed again, these pages for ever.
  faults().reply_with(SyncMethod::kListTree,
                      tree_page({pb_item("F", s, true), pb_item("G", s, true), pb_item(s, s, true),
                                 pb_item("g.txt", s, false)},
                                ""),
                      100);
  // G's page is scripted 100 times, so any relisting of a folder would show up as extra requests.
  SyncEngine engine = main_engine();
  auto walk = list_space_tree(engine, s, kTreePageSize);
  ASSERT_TRUE(walk) << base::format_error_chain(walk.error());
  EXPECT_THAT(walk->repeated_folders, ElementsAre("F", "G", s));
  std::vector<std::string> parents;
  for (const auto& call : requests().of(SyncMethod::kListTree)) {
    parents.push_back(call.message_as<pb::ListTreeRequest>().parent_item_id());
  }
  // One request per folder level: the top level, F and G, each once.
  EXPECT_THAT(parents, ElementsAre("", "F", "G"));
  EXPECT_TRUE(engine.state().items.contains("g.txt"));
}

// Two spaces are selected out of three. Team has nested folders, a top-level file and a deleted
// folder, and its root fetch is made to fail.
TEST_F(SpacesAndTreeTest, SelectedTreesAreListedBreadthFirstWithTheirSpaceRoots) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  const auto deep = drive().create_folder(docs.item_id, "Deep").value();
  ASSERT_TRUE(drive().put_file(deep.item_id, "d.txt", "d"));
  const auto notes = drive().create_folder(team.item_id, "Notes").value();
  ASSERT_TRUE(drive().put_file(team.item_id, "top.txt", "t"));
  const auto gone = drive().create_folder(team.item_id, "Gone").value();
  ASSERT_TRUE(drive().delete_item(gone.item_id, ""));
  const auto other = drive().add_space("Other").value();
  ASSERT_TRUE(drive().put_file(other.item_id, "o.txt", "o"));
  ASSERT_TRUE(drive().add_space("Unselected"));

  SyncEngine engine = main_engine();
  ASSERT_TRUE(select_spaces(engine, std::vector{team.item_id, other.item_id}));
  // The first GetItem goes to Team's root, since roots are fetched in selection order after all
  // listings.
  faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::UNAVAILABLE, "busy");  // Team's root
  const auto walk = list_selected_trees(engine, kTreePageSize);
  ASSERT_TRUE(walk) << base::format_error_chain(walk.error());
  EXPECT_THAT(walk->repeated_folders, IsEmpty());

  std::vector<std::string> parents;
  for (const auto& call : requests().of(SyncMethod::kListTree)) {
    const auto request = call.message_as<pb::ListTreeRequest>();
    EXPECT_EQ(request.page_size(), kTreePageSize);
    parents.push_back(request.space_id() + ":" + request.parent_item_id());
  }
  // Breadth first within Team: the top level, then Docs and Notes, then Deep one level down. The
  // deleted Gone is never listed, and Other is listed after all of Team.
  EXPECT_THAT(parents, ElementsAre(team.item_id + ":", team.item_id + ":" + docs.item_id,
                                   team.item_id + ":" + notes.item_id, team.item_id + ":" + deep.item_id,
                                   other.item_id + ":"));
  std::vector<std::string> paths;
  for (const auto& [id, item] : stored().items) paths.push_back(item.path);
  std::ranges::sort(paths);
  // "Other" is recorded because its root fetch worked. "Team" is missing because its fetch failed,
  // and nothing from the unselected space appears.
  EXPECT_THAT(paths, ElementsAre("Other", "Other/o.txt", "Team/Docs", "Team/Docs/Deep",
                                 "Team/Docs/Deep/d.txt", "Team/Notes", "Team/top.txt"));
}

TEST_F(SpacesAndTreeTest, GetItemRecordsTheItem) {
  const auto space = drive().add_space("Team").value();
  // The stored size matches the five bytes of "hello".
  const auto file = drive().put_file(space.item_id, "a.txt", "hello", {"a", ""}).value();
  SyncEngine engine = main_engine();
  auto got = get_item(engine, "a");
  ASSERT_TRUE(got) << base::format_error_chain(got.error());
  EXPECT_EQ(*got, file);
  EXPECT_EQ(stored().items.at("a").size_bytes, 5u);
}

TEST_F(SpacesAndTreeTest, GetItemAnsweredWithoutItemFails) {
  // An empty GetItem reply is scripted, so the server answers without an item.
  faults().reply_with(SyncMethod::kGetItem, pb::GetItemResponse());
  SyncEngine engine = memory_engine();
  auto got = get_item(engine, "a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "sync server returned no item payload");
  // Nothing is recorded when the reply carries no item.
  EXPECT_TRUE(engine.state().items.empty());
}

TEST_F(SpacesAndTreeTest, SelectSpacesKeepsTheGivenListOrTakesTheServersAnswer) {
  const auto a = drive().add_space("A").value();
  const auto b = drive().add_space("B").value();
  SyncEngine engine = main_engine();

  // The server's answer names other spaces; the engine keeps what it asked for.
  pb::SetSelectedSpacesResponse other;
  other.add_spaces()->set_item_id("somewhere-else");
  faults().reply_with(SyncMethod::kSetSelectedSpaces, other);
  const std::vector<std::string> chosen = {b.item_id, a.item_id};
  auto answer = select_spaces(engine, chosen);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0].item_id, "somewhere-else");
  // The engine keeps the ids in the order given, b then a, in memory and in the store.
  EXPECT_EQ(engine.state().selected_space_ids, chosen);
  EXPECT_EQ(stored().selected_space_ids, chosen);
  const auto sent = requests().of(SyncMethod::kSetSelectedSpaces).at(0).message_as<pb::SetSelectedSpacesRequest>();
  EXPECT_THAT(sent.space_ids(), ElementsAre(b.item_id, a.item_id));

  // An empty list: the server's default selection becomes the engine's.
  auto defaults = select_spaces(engine, {});
  ASSERT_TRUE(defaults);
  EXPECT_THAT(engine.state().selected_space_ids, ElementsAre(a.item_id, b.item_id));
}

TEST_F(SpacesAndTreeTest, RefreshTakesTheServersSelectionEvenWhenEmpty) {
  SyncEngine engine = main_engine();
  // A stale id is set in memory only, then replaced by the server's empty selection.
  engine.set_selected_space_ids({"stale"});
  ASSERT_TRUE(refresh_selected_spaces(engine));
  EXPECT_THAT(engine.state().selected_space_ids, IsEmpty());
  EXPECT_THAT(stored().selected_space_ids, IsEmpty());

  const auto a = drive().add_space("A").value();
  // Once the server holds a selection, refresh takes it and saves it.
  ASSERT_TRUE(drive().set_selected_spaces({a.item_id}));
  ASSERT_TRUE(refresh_selected_spaces(engine));
  EXPECT_THAT(stored().selected_space_ids, ElementsAre(a.item_id));
}

TEST_F(SpacesAndTreeTest, ASelectionThatCannotBeSavedStaysInMemory) {
  const auto a = drive().add_space("A").value();
  // The engine's saves fail, so select_spaces fails after setting the selection.
  SyncEngine engine = failing_engine();
  const std::vector<std::string> chosen = {a.item_id};
  EXPECT_FALSE(select_spaces(engine, chosen));
  // The selection was set before the failed save and stays in memory.
  EXPECT_EQ(engine.state().selected_space_ids, chosen);
}

// One item whose name is not UTF-8 must not stop the listing: it is passed
// over and named as a problem, and everything else is taken.
TEST_F(SpacesAndTreeTest, AnItemWhoseNameIsNotTextIsPassedOverAndTheRestListed) {
  const auto space = drive().add_space("Team").value();
  const auto docs = drive().create_folder(space.item_id, "Docs").value();
  // A folder and a file get names holding a byte that is not valid UTF-8, and the folder gets a
  // file of its own.
  const auto bad_folder = drive().create_folder(space.item_id, "caf\xE9", {"bad-folder", ""}).value();
  ASSERT_TRUE(drive().put_file(bad_folder.item_id, "inside.txt", "x", {"inside", ""}));
  ASSERT_TRUE(drive().put_file(docs.item_id, "r\xE9sum\xE9.txt", "x", {"bad-file", ""}));
  ASSERT_TRUE(drive().put_file(docs.item_id, "good.txt", "x", {"good", ""}));
  SyncEngine engine = main_engine();
  ASSERT_TRUE(select_spaces(engine, std::vector{space.item_id}));
  const auto walk = list_selected_trees(engine, kTreePageSize);
  ASSERT_TRUE(walk) << base::format_error_chain(walk.error());
  EXPECT_TRUE(engine.state().items.contains("good"));
  EXPECT_FALSE(engine.state().items.contains("bad-file"));
  EXPECT_FALSE(engine.state().items.contains("bad-folder"));
  // The file inside the bad folder is never reached, because the walk does not enter a folder with
  // a non-UTF-8 field.
  EXPECT_FALSE(engine.state().items.contains("inside")) << "a folder that cannot be named is not entered";
  // Two problems, one per bad item, each keyed by "item:" and the item's id.
  ASSERT_EQ(engine.server_problems().size(), 2u);
  EXPECT_EQ(engine.server_problems().at("item:bad-file"),
            (SyncEngine::ServerProblem{.name = "r\uFFFDsum\uFFFD.txt",
                                       .text = "the server's item \"Team/Docs/r\uFFFDsum\uFFFD.txt\" has a name that "
                                               "is not valid UTF-8 text; it is not synced"}));
  EXPECT_THAT(engine.server_problems().at("item:bad-folder").text, ::testing::HasSubstr("\"Team/caf\uFFFD\""));

  // Renamed to a name that is text, it is taken and the problem is gone.
  ASSERT_TRUE(drive().move_item("bad-file", "", "resume.txt", ""));
  // Listing Docs again after the rename takes the file under its new name.
  const auto again = list_tree(engine, space.item_id, docs.item_id, kTreePageSize);
  ASSERT_TRUE(again);
  EXPECT_EQ(engine.state().items.at("bad-file").path, "Team/Docs/resume.txt");
  // Taking the renamed item clears its earlier problem.
  EXPECT_FALSE(engine.server_problems().contains("item:bad-file"));
}

}  // namespace
}  // namespace quenzil::engine
