/*
 * Tests the pull step against the fixture's fake drive and scripted replies. It covers paging and
 * resuming from the stored cursor, which cursors get acknowledged, the stop rules for empty and
 * non-moving pages, the one-page pull, failures, space selection, and recovery from a cursor the
 * server forgot. The helpers build raw protobuf events and pages. PullTest reads back the cursors
 * sent in ListChanges and AcknowledgeCursor calls and the cursor in the stored snapshot.
 */
#include "sync-client/src/engine/pull.h"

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

// A change for one item at revision r1. An empty cursor gives an event with no position to
// acknowledge.
pb::ChangeEvent change(std::string cursor, std::string item_id, std::string path) {
  pb::ChangeEvent event;
  event.set_cursor(std::move(cursor));
  event.set_item_id(item_id);
  event.set_kind(1);
  pb::SyncItem* item = event.mutable_item();
  item->set_item_id(std::move(item_id));
  item->set_path(std::move(path));
  item->set_revision_id("r1");
  return event;
}

// An event marked as a heartbeat that carries only a cursor and no item.
pb::ChangeEvent heartbeat(std::string cursor) {
  pb::ChangeEvent event;
  event.set_cursor(std::move(cursor));
  event.set_heartbeat(true);
  return event;
}

// A ListChanges reply holding the given events and the page's next cursor.
pb::ListChangesResponse page(std::vector<pb::ChangeEvent> changes, std::string next_cursor) {
  pb::ListChangesResponse response;
  for (auto& event : changes) *response.add_changes() = std::move(event);
  response.set_next_cursor(std::move(next_cursor));
  return response;
}

class PullTest : public EngineTest {
 protected:
  std::vector<std::string> listed_cursors() {
    std::vector<std::string> out;
    for (const auto& call : requests().of(SyncMethod::kListChanges)) {
      out.push_back(call.message_as<pb::ListChangesRequest>().cursor());
    }
    return out;
  }
  std::vector<std::string> acknowledged() {
    std::vector<std::string> out;
    for (const auto& call : requests().of(SyncMethod::kAcknowledgeCursor)) {
      out.push_back(call.message_as<pb::AcknowledgeCursorRequest>().cursor());
    }
    return out;
  }
  // Opens the database the engine wrote and reads the cursor from its snapshot, as a restart
  // would.
  std::string stored_cursor() {
    auto store = testkit::inspect_store(db_path());
    EXPECT_TRUE(store);
    return store::load_snapshot(*store).value().state.cursor;
  }
};

TEST_F(PullTest, PullsEveryPageOfTheFeedAndResumesFromTheSavedCursor) {
  auto space = drive().add_space("Team");
  ASSERT_TRUE(space);
  // 600 files plus the space make 601 changes: a page of 500, a page of 101, then an empty page.
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(drive().put_file(space->item_id, "f" + std::to_string(i), "x"));
  }
  {
    SyncEngine engine = main_engine();
    ASSERT_TRUE(pull_changes(engine));
    EXPECT_EQ(engine.state().items.size(), 601u);
    EXPECT_EQ(engine.state().cursor, drive().head_cursor());
  }
  // Two pages of 500 and the empty page that ends the feed.
  EXPECT_THAT(listed_cursors(), ElementsAre("", "seq:500", "seq:601"));
  for (const auto& call : requests().of(SyncMethod::kListChanges)) {
    const auto request = call.message_as<pb::ListChangesRequest>();
    EXPECT_EQ(request.page_size(), 500u);
    EXPECT_EQ(request.context().device_id(), "dev-1");
    EXPECT_EQ(request.context().platform(), "Windows");
    EXPECT_EQ(call.header("authorization"), "Bearer " + *server_->token());
  }
  // One acknowledgement per change, since every change from the drive carries its own cursor.
  EXPECT_EQ(acknowledged().size(), 601u);
  EXPECT_EQ(stored_cursor(), drive().head_cursor());

  // A restart asks from where the last pull ended and gets only what is new.
  requests().clear();
  // One change after the stored cursor: the restarted engine lists from seq:601, applies it, then
  // ends on an empty page at seq:602.
  ASSERT_TRUE(drive().put_file(space->item_id, "late", "y"));
  SyncEngine restarted = main_engine();
  ASSERT_TRUE(pull_changes(restarted));
  EXPECT_THAT(listed_cursors(), ElementsAre("seq:601", "seq:602"));
  EXPECT_EQ(restarted.state().items.size(), 602u);
}

TEST_F(PullTest, EachChangeCursorIsAcknowledgedAndEmptyOnesAreSkipped) {
  // The middle change has no cursor, so only A and C are acknowledged. pull_changes ignores the
  // page's next_cursor N because the changes moved the cursor.
  faults().reply_with(SyncMethod::kListChanges,
                      page({change("A", "a", "/S/a"), change("", "b", "/S/b"),
                            change("C", "c", "/S/c")},
                           "N"));
  // The empty page's next_cursor equals the engine's cursor C, so it is not acknowledged a second
  // time.
  faults().reply_with(SyncMethod::kListChanges, page({}, "C"));
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  EXPECT_THAT(acknowledged(), ElementsAre("A", "C"));
  EXPECT_THAT(listed_cursors(), ElementsAre("", "C"));
  EXPECT_EQ(engine.state().cursor, "C");
  EXPECT_EQ(stored_cursor(), "C");
  EXPECT_EQ(engine.state().items.size(), 3u);
}

TEST_F(PullTest, AFailedAcknowledgementStopsThePullWithTheCursorUnchanged) {
  faults().reply_with(SyncMethod::kListChanges,
                      page({change("A", "a", "/S/a"), change("", "b", "/S/b"),
                            change("C", "c", "/S/c")},
                           "C"));
  // The first acknowledgement, for A, fails. Change a is already applied in memory, b and c never
  // are, and the cursor stays empty.
  faults().fail_next(SyncMethod::kAcknowledgeCursor, grpc::StatusCode::UNAVAILABLE, "down");
  SyncEngine engine = main_engine();
  auto pulled = pull_changes(engine);
  ASSERT_FALSE(pulled);
  ASSERT_TRUE(pulled.error().grpc_status().has_value());
  EXPECT_EQ(pulled.error().grpc_status()->code, 14);
  EXPECT_TRUE(pulled.error().message().starts_with("status: Unavailable, message: \"down\""));
  EXPECT_EQ(engine.state().cursor, "");
  EXPECT_TRUE(engine.state().items.contains("a"));
  EXPECT_FALSE(engine.state().items.contains("b"));
  EXPECT_FALSE(engine.state().items.contains("c"));
}

TEST_F(PullTest, AnEmptyPageAcknowledgesOnlyANewNonEmptyCursor) {
  struct Case {
    std::string engine_cursor;
    std::string next_cursor;
    std::vector<std::string> want_acks;
  };
  // Each case gives the engine's cursor, the empty page's next cursor and the expected
  // acknowledgements. Only a non-empty cursor that differs from the engine's is acknowledged.
  const std::vector<Case> cases = {
      {"", "A", {"A"}},
      {"A", "A", {}},
      {"A", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine_cursor + " -> " + c.next_cursor);
    requests().clear();
    SyncEngine engine = memory_engine();
    engine.set_cursor(c.engine_cursor);
    faults().reply_with(SyncMethod::kListChanges, page({}, c.next_cursor));
    ASSERT_TRUE(pull_changes(engine));
    EXPECT_EQ(acknowledged(), c.want_acks);
    // Without an acknowledgement the cursor stays as it was; otherwise it becomes the acknowledged
    // one.
    EXPECT_EQ(engine.state().cursor, c.want_acks.empty() ? c.engine_cursor : c.want_acks[0]);
    EXPECT_EQ(requests().count(SyncMethod::kListChanges), 1u);
  }
}

TEST_F(PullTest, AHeartbeatWithACursorIsAcknowledgedAndChangesNothing) {
  // The heartbeat's cursor H moves the engine's cursor, so the loop asks again and ends on the
  // empty page.
  faults().reply_with(SyncMethod::kListChanges, page({heartbeat("H")}, "H"));
  faults().reply_with(SyncMethod::kListChanges, page({}, "H"));
  SyncEngine engine = memory_engine();
  ASSERT_TRUE(pull_changes(engine));
  EXPECT_THAT(acknowledged(), ElementsAre("H"));
  EXPECT_THAT(engine.state().items, IsEmpty());
}

TEST_F(PullTest, APageThatMovesTheCursorNowhereEndsThePullAndIsSaved) {
  // Changes without cursors: asking again from "" would give this page forever.
  faults().reply_with(SyncMethod::kListChanges,
                      page({change("", "a", "/S/a"), change("", "b", "/S/b")}, "B"),
                      /*times=*/3);
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  // The page is scripted three times, yet only one request is made: no cursor moved, so the loop
  // saved and stopped.
  EXPECT_EQ(requests().count(SyncMethod::kListChanges), 1u);
  EXPECT_THAT(acknowledged(), IsEmpty());
  auto store = testkit::inspect_store(db_path());
  ASSERT_TRUE(store);
  // Both items reach the database through the final save, with no acknowledgement at all.
  EXPECT_EQ(store::load_snapshot(*store).value().state.items.size(), 2u);
  // Two scripted replies were never consumed and are dropped here.
  faults().clear();
}

TEST_F(PullTest, PullPageAppliesTheWholePageAndAcknowledgesItsNextCursorOnce) {
  // pull_page acknowledges the page's next_cursor N, not the changes' own cursors A and B.
  faults().reply_with(SyncMethod::kListChanges,
                      page({change("A", "a", "/S/a"), change("B", "b", "/S/b")}, "N"));
  SyncEngine engine = main_engine();
  auto pulled = pull_page(engine);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->change_count, 2u);
  // Two changes against a page size of 500 do not make a full page.
  EXPECT_FALSE(pulled->full);
  EXPECT_EQ(engine.state().items.size(), 2u);
  EXPECT_THAT(acknowledged(), ElementsAre("N"));
  EXPECT_EQ(engine.state().cursor, "N");
  EXPECT_EQ(stored_cursor(), "N");
}

TEST_F(PullTest, APageOfAsManyChangesAsAskedForIsFull) {
  std::vector<pb::ChangeEvent> changes;
  // Exactly kChangePageSize changes, so the page must count as full.
  for (uint32_t i = 0; i < kChangePageSize; ++i) {
    changes.push_back(change(std::to_string(i), "i" + std::to_string(i), "/S/f" + std::to_string(i)));
  }
  faults().reply_with(SyncMethod::kListChanges, page(changes, "N"));
  SyncEngine engine = memory_engine();
  auto pulled = pull_page(engine);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->change_count, kChangePageSize);
  EXPECT_TRUE(pulled->full);
}

TEST_F(PullTest, PullPageNeverAcknowledgesOrStoresAnEmptyCursor) {
  // The next cursor is empty: change a is applied and saved, while cursor K stays in memory and in
  // the store.
  faults().reply_with(SyncMethod::kListChanges, page({change("A", "a", "/S/a")}, ""));
  SyncEngine engine = main_engine();
  engine.set_cursor("K");
  ASSERT_TRUE(pull_page(engine));
  EXPECT_THAT(acknowledged(), IsEmpty());
  EXPECT_EQ(engine.state().cursor, "K");
  EXPECT_EQ(stored_cursor(), "K");
  EXPECT_TRUE(engine.state().items.contains("a"));
}

TEST_F(PullTest, AcknowledgingAnEmptyCursorIsRefusedWithoutACall) {
  SyncEngine engine = memory_engine();
  engine.set_cursor("K");
  // Refused before any server call, so the cursor stays K and no AcknowledgeCursor request is
  // seen.
  EXPECT_FALSE(acknowledge_cursor(engine, ""));
  EXPECT_EQ(engine.state().cursor, "K");
  EXPECT_EQ(requests().count(SyncMethod::kAcknowledgeCursor), 0u);
}

TEST_F(PullTest, AListChangesFailureReturnsTheServersStatus) {
  // The first ListChanges fails, and the pull returns that status with code 7.
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::PERMISSION_DENIED, "no");
  SyncEngine engine = memory_engine();
  auto pulled = pull_changes(engine);
  ASSERT_FALSE(pulled);
  ASSERT_TRUE(pulled.error().grpc_status().has_value());
  EXPECT_EQ(pulled.error().grpc_status()->code, 7);
}

TEST_F(PullTest, ItemsOfSpacesTheClientDidNotSelectAreLeftOutWhateverTheServerSends) {
  // The first element of each pair is the item id that later calls refer to, such as "team" below.
  ASSERT_TRUE(drive().add_space("Team", {"team", ""}));
  ASSERT_TRUE(drive().add_space("Private", {"private", ""}));
  ASSERT_TRUE(drive().create_folder("team", "Docs", {"docs", ""}));
  ASSERT_TRUE(drive().create_folder("private", "Diary", {"diary", ""}));
  // The server was never told: it sends every space's changes.
  SyncEngine engine = memory_engine();
  // Only the team space is selected, so Private and Diary are left out even though the feed
  // carries them.
  engine.set_selected_space_ids({"team"});
  ASSERT_TRUE(pull_changes(engine));
  // Exactly docs and team are kept in the map.
  EXPECT_THAT(engine.state().items, ElementsAre(::testing::Key("docs"), ::testing::Key("team")));

  // A folder moved from the selected space into another one is gone for this client.
  ASSERT_TRUE(drive().move_item("docs", "private", "", ""));
  ASSERT_TRUE(pull_changes(engine));
  ASSERT_TRUE(engine.state().items.contains("docs"));
  EXPECT_TRUE(engine.state().items.at("docs").deleted);
  EXPECT_EQ(engine.state().items.at("docs").path, "Team/Docs") << "known where it was, not where it went";
}

TEST_F(PullTest, ACursorTheServerForgotLeadsToAFullListingAndAFreshCursor) {
  ASSERT_TRUE(drive().add_space("Team", {"team", ""}));
  ASSERT_TRUE(drive().create_folder("team", "Docs", {"docs", ""}));
  ASSERT_TRUE(drive().put_file("docs", "a.txt", "a", {"a", ""}));
  ASSERT_TRUE(drive().put_file("docs", "b.txt", "b", {"b", ""}));
  SyncEngine engine = main_engine();
  engine.set_selected_space_ids({"team"});
  ASSERT_TRUE(pull_changes(engine));
  // A queued local folder creation, which recovery must leave in the queue.
  ASSERT_TRUE(engine.enqueue_mutation(store::CreateFolderInput{"docs", "Mine"}));

  // Changes the server then forgets, and one after it forgot.
  ASSERT_TRUE(drive().delete_item("b", ""));
  ASSERT_TRUE(drive().put_file("docs", "c.txt", "c", {"c", ""}));
  drive().forget_feed();
  ASSERT_TRUE(drive().put_file("docs", "d.txt", "d", {"d", ""}));
  requests().clear();

  // Runs twice: the first pull recovers through a full listing, and the second must pull normally
  // from the fresh cursor without listing again.
  for (int pull = 0; pull < 2; ++pull) {
    SCOPED_TRACE(pull);
    ASSERT_TRUE(pull_changes(engine));
    const auto& items = engine.state().items;
    for (const char* live : {"team", "docs", "a", "c", "d"}) {
      ASSERT_TRUE(items.contains(live)) << live;
      EXPECT_FALSE(items.at(live).deleted) << live;
    }
    ASSERT_TRUE(items.contains("b"));
    EXPECT_TRUE(items.at("b").deleted) << "gone from the listing: gone from the server";
    EXPECT_EQ(engine.state().cursor, drive().head_cursor());
    EXPECT_EQ(stored_cursor(), drive().head_cursor());
    EXPECT_EQ(engine.state().pending_mutations.size(), 1u) << "local changes stay queued";
  }
  // Two ListTree calls in all, the top level and Docs, made once across both pulls.
  EXPECT_EQ(requests().count(SyncMethod::kListTree), 2u) << "one full listing (the top level and Docs), not one per pull";

  // The one-page pull recovers the same way.
  drive().forget_feed();
  ASSERT_TRUE(drive().put_file("docs", "e.txt", "e", {"e", ""}));
  ASSERT_TRUE(pull_page(engine));
  EXPECT_TRUE(engine.state().items.contains("e"));
  EXPECT_EQ(engine.state().cursor, drive().head_cursor());
}

TEST_F(PullTest, AServerThatCannotBeReachedIsNoReasonToListEverything) {
  SyncEngine engine = memory_engine();
  engine.set_cursor("seq:5");
  // An unreachable server is not a cursor refusal: one ListChanges, no listing, and the cursor
  // unchanged.
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "down");
  EXPECT_FALSE(pull_changes(engine));
  EXPECT_EQ(engine.state().cursor, "seq:5");
  EXPECT_EQ(requests().count(SyncMethod::kListTree), 0u);
  EXPECT_EQ(requests().count(SyncMethod::kListChanges), 1u);
}

}  // namespace
}  // namespace quenzil::engine
