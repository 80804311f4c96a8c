#include "app/src/daemon/local_change_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/state_services/session_files.h"
#include "base/log/log_capture.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_pass.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// A drive with "Team/Docs/a.txt" (item "b"), whose item map also holds a
// tombstone "a" at that path, first in id order.
class LocalChangeRecordsTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    make_team_docs();
    live_ = drive().put_file(docs_.item_id, "a.txt", "new", {"b", ""}).value();
    engine_.emplace(main_engine());
    auto held = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*held));
    // A deleted item kept at the same path, as a folder renamed over a
    // deleted file's old place leaves it.
    held->mutable_state().items["a"] =
        store::LocalItemState{.item_id = "a", .path = "Team/Docs/a.txt", .revision_id = "r-old", .deleted = true};
  }

  // The records of one cycle; the hand-overs of files are recorded and
  // answered with `handed_answer_`.
  CycleTally run(std::vector<LocalChange> records) {
    queue_local_file_ = [this](const AppState&, const engine::SharedEngine&, const fs::path& path,
                               std::string_view key) -> base::Result<bool> {
      handed_.emplace_back(path, std::string(key));
      return handed_answer_;
    };
    CycleTally tally;
    queue_local_changes(session_for(sign_in({team_.item_id})), *engine_, std::move(records), tally);
    return tally;
  }

  // The application's own local change handling takes the hand-overs.
  void use_local_change_handling() {
    queue_local_file_ = [](const AppState& state, const engine::SharedEngine& engine, const fs::path& path,
                           std::string_view key) -> base::Result<bool> {
      QZ_TRY(const LocalChangeResult handled, handle_local_change(state, engine, path, key));
      return handled.enqueued;
    };
  }

  // The records of one cycle, handed over as queue_local_file_ says; no
  // error.
  void handle(std::vector<LocalChange> records) {
    CycleTally tally;
    queue_local_changes(session_for(sign_in({team_.item_id})), *engine_, std::move(records), tally);
    EXPECT_FALSE(tally.error);
  }

  // A file "Team/Docs/NAME" of `bytes` made on the server, which this
  // client synced: in its item map and in the manifest.
  protocol::SyncItem synced_in_docs(const std::string& name, const std::string& bytes = "synced") {
    const protocol::SyncItem file = drive().put_file(docs_.item_id, name, bytes).value();
    EXPECT_TRUE(engine::pull_changes(*engine_->lock()));
    state_.manifest->lock()->record_content("Team/Docs/" + name, file.revision_id, bytes);
    return file;
  }

  std::vector<store::PendingMutation> queued() const {
    std::vector<store::PendingMutation> out;
    auto held = engine_->lock();
    for (const auto& record : held->state().pending_mutations) out.push_back(record.mutation);
    return out;
  }

  // The manifest records `key` as synced at `revision`, as a download or
  // upload of this client leaves it.
  void synced(const std::string& key, const std::string& revision) {
    state_.manifest->lock()->record_content(key, revision, "content");
  }

  // The user renames "Team/Docs/a.txt" to "mine.txt" here.
  void rename_a_to_mine() {
    write_local("Team/Docs/mine.txt", "new");
    run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/mine.txt", local("Team/Docs/mine.txt")}}});
  }

  // The server's item of "a.txt" moved to "Team/Docs/mine.txt".
  store::PendingMutation move_of_a_to_mine() const {
    return store::MoveRequest{live_.item_id, docs_.item_id, "mine.txt", live_.revision_id};
  }

  // The user's rename of "Team/Docs" to "Team/Mine" here, made one move of
  // the server's folder, never a second folder.
  void expect_docs_renamed_to_mine_moves_the_folder() {
    fs::create_directories(local("Team/Mine"));
    run({{LocalChange::Renamed{"Team/Docs", "Team/Mine", local("Team/Mine")}}});
    EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(
                              store::MoveRequest{docs_.item_id, team_.item_id, "Mine", docs_.revision_id})));
    EXPECT_FALSE(drive().item_at_path("/Team/Mine")) << "no second folder on the server";
    EXPECT_THAT(handed_, IsEmpty());
  }

  // The user renames Team/Docs/a.txt (synced) to mine.txt here, while a
  // colleague moves Team/Docs into a new Team/Box (and does `meanwhile`
  // too), all pulled: the rename is one move of the item into the folder
  // where the server has it, and the file goes there here too; no folder
  // is made again at the old path.
  void rename_a_to_mine_as_docs_moves_into_box(const std::function<void()>& meanwhile) {
    synced("Team/Docs/a.txt", live_.revision_id);
    const std::string box = drive().create_folder(team_.item_id, "Box").value().item_id;
    ASSERT_TRUE(drive().move_item(docs_.item_id, box, "Docs", ""));
    meanwhile();
    ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
    write_local("Team/Docs/mine.txt", "new");
    run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/mine.txt", local("Team/Docs/mine.txt")}}});
    EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(
                              store::MoveRequest{live_.item_id, docs_.item_id, "mine.txt", live_.revision_id})));
    EXPECT_FALSE(drive().item_at_path("/Team/Docs")) << "the moved folder made again on the server";
    EXPECT_THAT(handed_, IsEmpty());
    EXPECT_TRUE(fs::exists(local("Team/Box/Docs/mine.txt")));
  }

  std::vector<std::string> activity_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& entry : handle_->payloads("sync:activity")) kinds.push_back(entry["kind"]);
    return kinds;
  }

  protocol::SyncItem live_;
  std::optional<engine::SharedEngine> engine_;
  std::vector<std::pair<fs::path, std::string>> handed_;
  base::Result<bool> handed_answer_ = true;
  log::LogCapture logs_;
};

TEST_F(LocalChangeRecordsTest, ARemovedFileDeletesTheLiveItemNotTheTombstoneBeforeIt) {
  synced("Team/Docs/a.txt", live_.revision_id);
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs/a.txt"), "Team\\Docs\\a.txt"}}});
  EXPECT_EQ(tally.enqueued, 1u);
  EXPECT_FALSE(tally.error);
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{"b", live_.revision_id})));
  EXPECT_THAT(activity_kinds(), ElementsAre("deleted_local"));
}

// The drain found the synced folder Sub gone here and queued its delete
// before the watcher's record of the removal came: the record adds no
// second delete of it, which the server, the folder gone, would refuse
// again and again while everything queued behind it waits.
TEST_F(LocalChangeRecordsTest, ARemovedFolderWhoseDeleteIsQueuedAlreadyIsNotDeletedTwice) {
  const protocol::SyncItem sub = drive().create_folder(docs_.item_id, "Sub").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  const store::PendingMutation deletion = store::DeleteRequest{sub.item_id, sub.revision_id};
  ASSERT_TRUE(engine_->lock()->enqueue_mutation(deletion));
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs/Sub"), "Team/Docs/Sub"}}});
  EXPECT_EQ(tally.enqueued, 0u);
  EXPECT_FALSE(tally.error);
  EXPECT_THAT(queued(), ElementsAre(deletion));
}

TEST_F(LocalChangeRecordsTest, RemovalsThatDeleteNothing) {
  write_local("Team/Docs/a.txt", "back again");
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}},
                                {LocalChange::Removed{local("Team/Docs/never.txt"), "Team/Docs/never.txt"}}});
  EXPECT_EQ(tally.enqueued, 0u);
  EXPECT_THAT(queued(), IsEmpty());
  EXPECT_THAT(activity_kinds(), IsEmpty());
}

TEST_F(LocalChangeRecordsTest, ARenameIntoFoldersTheServerLacksMakesThemAndMovesTheItem) {
  write_local("Team/New/Deep/a2.txt", "new");
  const CycleTally tally =
      run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/New/Deep/a2.txt", local("Team/New/Deep/a2.txt")}}});
  EXPECT_EQ(tally.enqueued, 1u);
  const auto deep = drive().item_at_path("/Team/New/Deep");
  ASSERT_TRUE(deep) << "the missing folders were made on the server";
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(
                            store::MoveRequest{"b", deep->item_id, "a2.txt", live_.revision_id})));
  EXPECT_THAT(activity_kinds(), ElementsAre("moved_local"));
  EXPECT_THAT(handed_, IsEmpty());
}

TEST_F(LocalChangeRecordsTest, AnUntrackedFileRenamedIntoPlaceIsHandedOverAndAFolderMadeOnTheServer) {
  write_local("Team/Docs/from-elsewhere.txt", "x");
  fs::create_directories(local("Team/Sub"));
  const CycleTally tally = run(
      {{LocalChange::Renamed{"Team/Docs/tmp.txt", "Team/Docs/from-elsewhere.txt", local("Team/Docs/from-elsewhere.txt")}},
       {LocalChange::Renamed{"Team/OldSub", "Team/Sub", local("Team/Sub")}}});
  EXPECT_EQ(tally.enqueued, 2u);
  EXPECT_THAT(handed_, ElementsAre(std::pair(local("Team/Docs/from-elsewhere.txt"), std::string("Team/Docs/from-elsewhere.txt"))));
  EXPECT_TRUE(drive().item_at_path("/Team/Sub")) << "an empty folder syncs too";
  EXPECT_THAT(activity_kinds(), ElementsAre("moved_local", "moved_local"));
}

TEST_F(LocalChangeRecordsTest, AFailedHandOverIsTheCyclesErrorAndTheUsersEntry) {
  handed_answer_ = base::fail("could not read /x: Permission denied");
  synced("Team/Docs/a.txt", live_.revision_id);
  const CycleTally tally = run({{LocalChange::Changed{local("Team/Docs/x.txt"), "Team/Docs/x.txt"}},
                                {LocalChange::Removed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}}});
  EXPECT_EQ(tally.enqueued, 1u) << "the next record still went through";
  EXPECT_EQ(tally.error, "could not read /x: Permission denied");
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error", "deleted_local"));
  std::vector<std::string> warnings;
  for (const auto& line : logs_.lines()) {
    if (line.level == log::Level::Warn && line.target == kDaemonLogTarget) warnings.push_back(line.message);
  }
  EXPECT_THAT(warnings, ElementsAre(HasSubstr("failed to enqueue local change: could not read /x")));
}

// A local path that this client never synced (no manifest entry: the
// user's own file that happened to sit at the item's path) takes nothing
// on the server with it; what it synced is deleted at the revision it had,
// so a colleague's newer revision is not deleted unseen.
TEST_F(LocalChangeRecordsTest, OnlyWhatThisClientSyncedIsDeletedAndAtTheRevisionItHad) {
  EXPECT_EQ(run({{LocalChange::Removed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}}}).enqueued, 0u);
  EXPECT_THAT(queued(), IsEmpty());

  synced("Team/Docs/a.txt", "r-the-user-had");
  EXPECT_EQ(run({{LocalChange::Removed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}}}).enqueued, 1u);
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{"b", "r-the-user-had"})));
}

// Written and renamed or deleted at once (how editors and browsers save):
// the upload queued under the first name must not reach the server.
TEST_F(LocalChangeRecordsTest, ANewFileRenamedOrDeletedBeforeItsUploadLeavesNothingUnderTheOldName) {
  const auto queue_new = [&](const std::string& name) {
    auto held = engine_->lock();
    ASSERT_TRUE(held->enqueue_mutation(store::QueuedUpload{
        .upload = {.item_id = std::nullopt, .parent_item_id = docs_.item_id, .name = name,
                   .expected_base_revision = std::nullopt, .mime_type = "text/plain"},
        .bytes = {'x'},
        .chunk_size = 1,
        .stored = std::nullopt}));
  };
  queue_new("w.txt");
  queue_new("gone.txt");
  write_local("Team/Docs/w2.txt", "one");
  const CycleTally tally =
      run({{LocalChange::Renamed{"Team/Docs/w.txt", "Team/Docs/w2.txt", local("Team/Docs/w2.txt")}},
           {LocalChange::Removed{local("Team/Docs/gone.txt"), "Team/Docs/gone.txt"}}});
  EXPECT_THAT(queued(), IsEmpty());
  EXPECT_THAT(handed_, ElementsAre(std::pair(local("Team/Docs/w2.txt"), std::string("Team/Docs/w2.txt"))));
  EXPECT_EQ(tally.enqueued, 1u);
}

// `rm -rf` reports every file, then the folder: the folder's one delete
// replaces the deletes of what it held, and nothing below it is deleted
// again afterwards.
TEST_F(LocalChangeRecordsTest, AFolderDeleteIsOneDeleteOfTheFolder) {
  const auto other = drive().put_file(docs_.item_id, "c.txt", "c").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  synced("Team/Docs/c.txt", other.revision_id);
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}},
                                {LocalChange::Removed{local("Team/Docs"), "Team/Docs"}},
                                {LocalChange::Removed{local("Team/Docs/c.txt"), "Team/Docs/c.txt"}}});
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{docs_.item_id, docs_.revision_id})));
  EXPECT_EQ(tally.enqueued, 2u);
}

// A file moved into another folder, then deleted with that folder (as
// `rm -rf` takes it, the file first) before the move went out: the file's
// delete stays queued after its move. The folder's delete takes on the
// server only what is in it there; were the move refused (a colleague
// deleted the folder meanwhile), the file would otherwise stay on the
// server at its old place and come down again.
TEST_F(LocalChangeRecordsTest, AFileMovedIntoAFolderThenDeletedWithItIsDeletedAfterItsMove) {
  const auto papers = drive().create_folder(team_.item_id, "Papers").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  synced("Team/Papers/p.txt", "r-p");
  const CycleTally tally =
      run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Papers/a.txt", local("Team/Papers/a.txt")}},
           {LocalChange::Removed{local("Team/Papers/a.txt"), "Team/Papers/a.txt"}},
           {LocalChange::Removed{local("Team/Papers"), "Team/Papers"}}});
  EXPECT_FALSE(tally.error);
  EXPECT_THAT(queued(),
              ElementsAre(store::PendingMutation(store::MoveRequest{"b", papers.item_id, "a.txt", live_.revision_id}),
                          store::PendingMutation(store::DeleteRequest{"b", live_.revision_id}),
                          store::PendingMutation(store::DeleteRequest{papers.item_id, papers.revision_id})));
}

// Renamed, then deleted under the new name before the move went out: the
// item is deleted after its move, never left on the server.
TEST_F(LocalChangeRecordsTest, AFileRenamedThenDeletedIsDeletedAfterItsMove) {
  synced("Team/Docs/a.txt", live_.revision_id);
  write_local("Team/Docs/b.txt", "new");
  run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/b.txt", local("Team/Docs/b.txt")}}});
  fs::remove(local("Team/Docs/b.txt"));
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs/b.txt"), "Team/Docs/b.txt"}}});
  EXPECT_EQ(tally.enqueued, 1u);
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::MoveRequest{"b", docs_.item_id, "b.txt", live_.revision_id}),
                                    store::PendingMutation(store::DeleteRequest{"b", live_.revision_id})));
}

// Renamed again before the first move went out (a rename chain, a file
// renamed twice in a row): the server sees one move to the last name, or
// none when the file is back under the name it has there; the second name
// is never uploaded as a new file beside the moved one.
TEST_F(LocalChangeRecordsTest, AFileRenamedAgainBeforeItsMoveWentOutIsOneMoveOrNone) {
  synced("Team/Docs/a.txt", live_.revision_id);
  struct Case {
    std::string second_to;
    std::vector<store::PendingMutation> want;
  };
  const Case cases[] = {
      {"Team/Docs/y.txt", {store::MoveRequest{"b", docs_.item_id, "y.txt", live_.revision_id}}},
      {"Team/Docs/a.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_to);
    engine_->lock()->pending_mutations().clear();
    handed_.clear();
    write_local(c.second_to, "new");
    run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/x.txt", local("Team/Docs/x.txt")}},
         {LocalChange::Renamed{"Team/Docs/x.txt", c.second_to, local(c.second_to)}}});
    EXPECT_EQ(queued(), c.want);
    EXPECT_THAT(handed_, IsEmpty());
  }
}

// A folder renamed, then changes inside it before its move went out: each
// is a change of the moved folder's items, and no second folder is made
// on the server under the new name.
TEST_F(LocalChangeRecordsTest, ChangesInAFolderWhoseMoveWaitsAreChangesOfItsItems) {
  const auto c = drive().put_file(docs_.item_id, "c.txt", "c").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  synced("Team/Docs/c.txt", c.revision_id);
  write_local("Team/Papers/d.txt", "c");
  const CycleTally tally = run({{LocalChange::Renamed{"Team/Docs", "Team/Papers", local("Team/Papers")}},
                                {LocalChange::Removed{local("Team/Papers/a.txt"), "Team/Papers/a.txt"}},
                                {LocalChange::Renamed{"Team/Papers/c.txt", "Team/Papers/d.txt", local("Team/Papers/d.txt")}}});
  EXPECT_EQ(tally.enqueued, 3u);
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::MoveRequest{docs_.item_id, team_.item_id, "Papers",
                                                                              docs_.revision_id}),
                                    store::PendingMutation(store::DeleteRequest{"b", live_.revision_id}),
                                    store::PendingMutation(store::MoveRequest{c.item_id, docs_.item_id, "d.txt",
                                                                              c.revision_id})));
  EXPECT_FALSE(drive().item_at_path("/Team/Papers"));
  EXPECT_THAT(handed_, IsEmpty());
}

// An edit inside a folder renamed and renamed back at once: by the time its
// record is handled the file is under the folder's old name again. The
// edit is handed over there, never lost with the name it was made under.
TEST_F(LocalChangeRecordsTest, AnEditWhoseFolderMovedOnBeforeItsRecordIsHandedOverWhereItIsNow) {
  write_local("Team/Docs/a.txt", "edited");
  run({{LocalChange::Renamed{"Team/Docs", "Team/Papers", local("Team/Papers")}},
       {LocalChange::Changed{local("Team/Papers/a.txt"), "Team/Papers/a.txt"}},
       {LocalChange::Renamed{"Team/Papers", "Team/Docs", local("Team/Docs")}}});
  EXPECT_THAT(queued(), IsEmpty()) << "the folder is back where the server has it";
  EXPECT_THAT(handed_, ElementsAre(std::pair(local("Team/Papers/a.txt"), std::string("Team/Papers/a.txt")),
                                   std::pair(local("Team/Docs/a.txt"), std::string("Team/Docs/a.txt"))));
}

// An edit whose file moved on (renamed, or its folder moved) before the
// cycle came to its record, the record of the move handled a cycle later:
// the edit is handed over where the file is now once that record comes.
// Dropped as gone, it never went up, and a colleague's delete of the
// revision before it won over the user's bytes.
TEST_F(LocalChangeRecordsTest, AnEditWhoseMoveIsRecordedACycleLaterGoesUpWhereTheFileIsNow) {
  use_local_change_handling();
  const protocol::SyncItem c_txt = synced_in_docs("c.txt");
  state_.manifest->lock()->record_content("Team/Docs/a.txt", live_.revision_id, "new");
  struct Case {
    std::string name;
    std::string edited;  // the file's key as edited
    std::string from;    // what moved
    std::string to;
    protocol::SyncItem file;
    store::MoveRequest move;
  };
  const Case cases[] = {
      {"file renamed", "Team/Docs/c.txt", "Team/Docs/c.txt", "Team/Docs/d.txt", c_txt,
       {c_txt.item_id, docs_.item_id, "d.txt", c_txt.revision_id}},
      {"folder moved", "Team/Docs/a.txt", "Team/Docs", "Team/Papers", live_,
       {docs_.item_id, team_.item_id, "Papers", docs_.revision_id}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_local(c.edited, "edited by the user");
    fs::rename(local(c.from), local(c.to));
    const size_t before = queued().size();
    handle({{LocalChange::Changed{local(c.edited), c.edited}}});
    handle({{LocalChange::Renamed{c.from, c.to, local(c.to)}}});
    const std::vector<store::PendingMutation> waiting = queued();
    ASSERT_EQ(waiting.size(), before + 2);
    EXPECT_EQ(waiting[before], store::PendingMutation(c.move));
    const auto* upload = std::get_if<store::QueuedUpload>(&waiting[before + 1]);
    ASSERT_NE(upload, nullptr) << "the edit never goes up";
    EXPECT_EQ(upload->upload.item_id, std::optional<std::string>(c.file.item_id));
    EXPECT_EQ(upload->upload.expected_base_revision, std::optional<std::string>(c.file.revision_id));
  }
}

// A colleague moved the item while the user renamed it here, and the
// colleague's move was pulled first: the user's rename takes the server's
// item on to the new name, for a file and for a folder, instead of making a
// new one there beside the colleague's.
TEST_F(LocalChangeRecordsTest, ARenameOfWhatAColleagueMovedMeanwhileMovesTheServersItem) {
  synced("Team/Docs/a.txt", live_.revision_id);
  ASSERT_TRUE(drive().move_item(live_.item_id, docs_.item_id, "by-colleague.txt", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  rename_a_to_mine();
  EXPECT_THAT(queued(), ElementsAre(move_of_a_to_mine()));
  EXPECT_THAT(handed_, IsEmpty());

  engine_->lock()->pending_mutations().clear();
  const auto c = drive().put_file(docs_.item_id, "c.txt", "c").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  state_.manifest->lock()->entries.erase("Team/Docs/a.txt");  // renamed above
  synced("Team/Docs/c.txt", c.revision_id);
  ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Papers", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  // While this folder has the colleague's folder already, that is not the
  // one the user renamed: its files were moved into it.
  fs::create_directories(local("Team/Papers"));
  fs::create_directories(local("Team/Other"));
  run({{LocalChange::Renamed{"Team/Docs", "Team/Other", local("Team/Other")}}});
  EXPECT_THAT(queued(), IsEmpty());
  fs::remove(local("Team/Papers"));

  expect_docs_renamed_to_mine_moves_the_folder();
}

// A folder renamed here while a colleague moved it, after this client's
// own rename of a file in it went up (the client stopped before the folder
// followed the colleague's move): the renamed file still tells where the
// folder went, and the user's rename moves the server's folder.
TEST_F(LocalChangeRecordsTest, AFolderRenameFindsTheColleaguesMoveThroughAFileRenamedInIt) {
  const auto c = drive().put_file(docs_.item_id, "c.txt", "c").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  synced("Team/Docs/c.txt", c.revision_id);
  ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Papers", ""));
  ASSERT_TRUE(drive().move_item(live_.item_id, docs_.item_id, "A.txt", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  expect_docs_renamed_to_mine_moves_the_folder();
}

// A colleague deleted a synced file and moved the one the user renamed here
// onto its name. The file this folder still has at that name (edited here,
// say) is the deleted one's: the rename takes the server's item, rather
// than sending the renamed file up as new beside it. A file there synced as
// the moved item itself is that item, already where the colleague put it.
TEST_F(LocalChangeRecordsTest, ARenameOfWhatAColleagueMovedOntoTheNameOfAFileTheyDeletedMovesTheServersItem) {
  const auto other = drive().put_file(docs_.item_id, "other.txt", "other").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  synced("Team/Docs/other.txt", other.revision_id);
  ASSERT_TRUE(drive().delete_item(other.item_id, ""));
  ASSERT_TRUE(drive().move_item(live_.item_id, docs_.item_id, "other.txt", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  write_local("Team/Docs/other.txt", "edited here");
  rename_a_to_mine();
  EXPECT_THAT(queued(), ElementsAre(move_of_a_to_mine()));
  EXPECT_THAT(handed_, IsEmpty());

  engine_->lock()->pending_mutations().clear();
  synced("Team/Docs/other.txt", live_.revision_id);
  rename_a_to_mine();
  EXPECT_THAT(queued(), IsEmpty());
}

// The same inside a folder whose own move waits in the queue: the file's
// old path is under the folder's new name, while what this client synced
// of it is under the name the server still has.
TEST_F(LocalChangeRecordsTest, ARenameInAMovedFolderOfWhatAColleagueMovedMeanwhileMovesTheServersItem) {
  synced("Team/Docs/a.txt", live_.revision_id);
  ASSERT_TRUE(drive().move_item(live_.item_id, team_.item_id, "by-colleague.txt", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  write_local("Team/Papers/mine.txt", "new");
  run({{LocalChange::Renamed{"Team/Docs", "Team/Papers", local("Team/Papers")}},
       {LocalChange::Renamed{"Team/Papers/a.txt", "Team/Papers/mine.txt", local("Team/Papers/mine.txt")}}});
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::MoveRequest{docs_.item_id, team_.item_id, "Papers",
                                                                              docs_.revision_id}),
                                    store::PendingMutation(store::MoveRequest{live_.item_id, docs_.item_id,
                                                                              "mine.txt", live_.revision_id})));
  EXPECT_THAT(handed_, IsEmpty());
}

// Renamed here inside a folder a colleague moved meanwhile, before the
// folder's pass followed the colleague here: the rename is made inside the
// folder where the server has it now, and the file goes there here too,
// its entry where the server has the item until the move is taken; never
// a move into a folder made again under the old name.
TEST_F(LocalChangeRecordsTest, ARenameInAFolderAColleagueMovedMeanwhileStaysInThatFolder) {
  rename_a_to_mine_as_docs_moves_into_box([] {});
  EXPECT_FALSE(fs::exists(local("Team/Docs")));
  const auto entries = state_.manifest->get().entries;
  EXPECT_FALSE(entries.contains("Team/Docs/a.txt"));
  ASSERT_TRUE(entries.contains("Team/Box/Docs/a.txt"));
  EXPECT_EQ(entries.find("Team/Box/Docs/a.txt")->second.revision_id, live_.revision_id);
}

// The same when the folder's pass followed the colleague's move of the
// folder already, leaving the folder here for the user's rename on its
// way, and the colleague also moved the file out of the folder on its own:
// the rename is made inside the folder where the server has it now, not
// next to where the colleague put the file.
TEST_F(LocalChangeRecordsTest, ARenameInAFolderLeftBehindItsMoveGoesIntoTheFolderThoughTheFileWentElsewhere) {
  rename_a_to_mine_as_docs_moves_into_box([this] {
    ASSERT_TRUE(drive().move_item(live_.item_id, team_.item_id, "a.txt", ""));
    // As the folder's pass notes it.
    state_.folders_moved_away->lock()->insert_or_assign("Team/Docs", docs_.item_id);
  });
  EXPECT_FALSE(fs::exists(local("Team/mine.txt")));
}

// Renamed here inside a folder a colleague deleted after moving the file
// out of it on its own, into another folder under the same name: the
// folder did not move there, and the rename is never made in the folder
// where the colleague put the file, a place no one's move took it to.
TEST_F(LocalChangeRecordsTest, ARenameInAFolderAColleagueDeletedIsNotMadeWhereTheyMovedTheFileAlone) {
  synced("Team/Docs/a.txt", live_.revision_id);
  const std::string other = drive().create_folder(team_.item_id, "Other").value().item_id;
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  fs::create_directories(local("Team/Other"));
  ASSERT_TRUE(drive().move_item(live_.item_id, other, "a.txt", ""));
  ASSERT_TRUE(drive().delete_item(docs_.item_id, ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  {
    // As the folder's pass leaves it: the delete's tombstones forgotten, the
    // folder kept here for the file the user renamed in it.
    auto engine = engine_->lock();
    std::vector<std::string> tombstones;
    for (const auto& [id, item] : engine->state().items) {
      if (item.deleted) tombstones.push_back(id);
    }
    ASSERT_TRUE(engine->forget_items(tombstones));
  }
  state_.deleted_folders_kept->lock()->insert("Team/Docs");
  rename_a_to_mine();

  EXPECT_FALSE(fs::exists(local("Team/Other/mine.txt")));
  EXPECT_TRUE(fs::exists(local("Team/Docs/mine.txt")));
  for (const store::PendingMutation& change : queued()) {
    const auto* move = std::get_if<store::MoveRequest>(&change);
    EXPECT_FALSE(move != nullptr && move->new_parent_item_id == other) << "renamed in the colleague's folder";
  }
  EXPECT_FALSE(state_.manifest->get().entries.contains("Team/Other/a.txt"));
}

// A synced file edited here while a colleague moved its folder: the
// folder's pass followed the move and left the file behind for the edit.
// The edit's record takes the file where the folder is now, and it goes up
// there as the item's next revision, from the revision synced here. Left
// unrecorded at its new place, the file met the item there as a stranger's
// and was never sent; the server's delete of the folder then left it here
// alone, the edit lost.
TEST_F(LocalChangeRecordsTest, AnEditLeftBehindItsFoldersMoveGoesUpWhereTheFolderIsNow) {
  use_local_change_handling();
  state_.manifest->lock()->record_content("Team/Docs/a.txt", live_.revision_id, "new");
  const std::string box = drive().create_folder(team_.item_id, "Box").value().item_id;
  ASSERT_TRUE(drive().move_item(docs_.item_id, box, "Docs", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  // As the folder's pass leaves it for the edit.
  state_.folders_moved_away->lock()->insert_or_assign("Team/Docs", docs_.item_id);
  state_.gone_before_server_moves->lock()->insert_or_assign("Team/Docs/a.txt", live_.revision_id);
  ASSERT_TRUE(save_gone_before_server_moves(state_));
  write_local("Team/Docs/a.txt", "edited");

  handle({{LocalChange::Changed{local("Team/Docs/a.txt"), "Team/Docs/a.txt"}}});

  load_gone_before_server_moves_into(state_);
  EXPECT_TRUE(state_.gone_before_server_moves->get().empty()) << "the settled note is gone from the saved file too";

  EXPECT_FALSE(fs::exists(local("Team/Docs/a.txt")));
  std::string there;
  std::getline(std::ifstream(local("Team/Box/Docs/a.txt")), there);
  EXPECT_EQ(there, "edited");
  const std::vector<store::PendingMutation> waiting = queued();
  ASSERT_EQ(waiting.size(), 1u);
  const auto* upload = std::get_if<store::QueuedUpload>(&waiting.front());
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->upload.item_id, std::optional<std::string>(live_.item_id));
  EXPECT_EQ(upload->upload.expected_base_revision, std::optional<std::string>(live_.revision_id));
  EXPECT_EQ(upload->upload.parent_item_id, docs_.item_id);
  EXPECT_EQ(upload->upload.name, "a.txt");
}

// A folder deleted and another renamed to its name at once: by the time
// the delete's record is handled the path exists again, but it holds the
// renamed folder. The old folder is deleted before the move takes its name.
TEST_F(LocalChangeRecordsTest, AFolderDeletedAndAnotherRenamedToItsNameIsDeletedThenMoved) {
  const auto papers = drive().create_folder(team_.item_id, "Papers").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  fs::create_directories(local("Team/Docs"));
  const CycleTally tally = run({{LocalChange::Removed{local("Team/Docs"), "Team/Docs"}},
                                {LocalChange::Renamed{"Team/Papers", "Team/Docs", local("Team/Docs")}}});
  EXPECT_EQ(tally.enqueued, 2u);
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{docs_.item_id, docs_.revision_id}),
                                    store::PendingMutation(store::MoveRequest{papers.item_id, team_.item_id, "Docs",
                                                                              papers.revision_id})));
}

// The same, with the delete's record handled in a cycle before the
// rename's, when the renamed folder stood at the path already, so that it
// deleted nothing: the rename's record deletes the synced folder before
// the move takes its name, and the server ends with the moved folder
// there. Without that delete the server refused the move, the name taken.
TEST_F(LocalChangeRecordsTest, AFolderRenamedOntoTheNameOfASyncedFolderDeletedACycleBeforeReplacesIt) {
  const auto papers = drive().create_folder(team_.item_id, "Papers").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  fs::create_directories(local("Team/Docs"));
  EXPECT_EQ(run({{LocalChange::Removed{local("Team/Docs"), "Team/Docs"}}}).enqueued, 0u);
  run({{LocalChange::Renamed{"Team/Papers", "Team/Docs", local("Team/Docs")}}});
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{docs_.item_id, docs_.revision_id}),
                                    store::PendingMutation(store::MoveRequest{papers.item_id, team_.item_id, "Docs",
                                                                              papers.revision_id})));
  auto held = engine_->lock();
  auto pass = engine::sync_once(*held, store::default_retry_policy());
  ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
  EXPECT_THAT(held->state().failed_mutations, IsEmpty());
  EXPECT_THAT(held->state().pending_mutations, IsEmpty());
  const auto there = drive().item_at_path("/Team/Docs");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, papers.item_id);
  EXPECT_FALSE(drive().item_at_path("/Team/Papers"));
}

// The same, with the renamed folder deleted on the server by a colleague,
// and pulled here, before the records came: the rename, finding the
// folder gone, leaves it to the colleague's delete, and still deletes the
// synced folder whose name it took. Left on the server, that folder came
// back here whole, with the files the user deleted in it.
TEST_F(LocalChangeRecordsTest, AFolderRenamedOntoTheNameOfASyncedFolderDeletedACycleBeforeAfterAColleagueDeletedIt) {
  const auto papers = drive().create_folder(team_.item_id, "Papers").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  ASSERT_TRUE(drive().delete_item(papers.item_id, ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  fs::create_directories(local("Team/Docs"));
  EXPECT_EQ(run({{LocalChange::Removed{local("Team/Docs"), "Team/Docs"}}}).enqueued, 0u);
  run({{LocalChange::Renamed{"Team/Papers", "Team/Docs", local("Team/Docs")}}});
  EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(store::DeleteRequest{docs_.item_id, docs_.revision_id})));
}

// A file renamed here in a folder a colleague moved into Team/Box while
// renaming that file too, and then the folder moved into Box by the user as
// well: the rename, finding the folder gone from its old place, made it
// again on the server; the folder's pass took the files that came with the
// user's move for the colleague's, moved there. The folder here at
// Team/Box/Docs is the colleague's, its files synced there: it is never
// deleted on the server to make room for the one made again, which took
// the colleague's files with it.
TEST_F(LocalChangeRecordsTest, AFolderMovedWhereAColleagueMovedItIsNotDeletedForTheOneMadeAgainUnderItsOldName) {
  const auto c = drive().put_file(docs_.item_id, "c.txt", "c").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  synced("Team/Docs/a.txt", live_.revision_id);
  const std::string box = drive().create_folder(team_.item_id, "Box").value().item_id;
  ASSERT_TRUE(drive().move_item(docs_.item_id, box, "Docs", ""));
  ASSERT_TRUE(drive().move_item(live_.item_id, docs_.item_id, "a2.txt", ""));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  write_local("Team/Box/Docs/mine.txt", "content");
  write_local("Team/Box/Docs/c.txt", "c");
  state_.manifest->lock()->record_content("Team/Box/Docs/c.txt", c.revision_id, "c");

  run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/mine.txt", local("Team/Docs/mine.txt")}},
       {LocalChange::Renamed{"Team/Docs", "Team/Box/Docs", local("Team/Box/Docs")}}});
  ASSERT_TRUE(drive().item_at_path("/Team/Docs")) << "the folder made again under its old name";
  for (const store::PendingMutation& mutation : queued()) {
    const auto* deleted = std::get_if<store::DeleteRequest>(&mutation);
    EXPECT_TRUE(deleted == nullptr || deleted->item_id != docs_.item_id) << "the colleague's folder deleted";
  }
  auto held = engine_->lock();
  auto pass = engine::sync_once(*held, store::default_retry_policy());
  ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
  const auto kept = drive().item_at_path("/Team/Box/Docs/c.txt");
  ASSERT_TRUE(kept) << "the colleague's file gone from the server";
  EXPECT_EQ(kept->item_id, c.item_id);
  EXPECT_EQ(drive().content(c.item_id), "c");
}

// A file moved onto the name of a synced file the user took away: over it
// at once, or after deleting it, its delete's record in the same batch or
// an earlier cycle (where the name was taken again by then), or at the
// end of a rename chain, also when both held the same bytes. The old file
// is deleted on the server before the move takes its name, once, and the
// server ends with the moved file there.
TEST_F(LocalChangeRecordsTest, AFileMovedOntoTheNameOfASyncedFileReplacesIt) {
  struct Case {
    const char* what;
    bool removed_first;  // the delete's record in the same batch, first
    bool removed_before;  // the delete's record handled in an earlier cycle
    bool chain;  // renamed to "mid" first, whose move waits in the queue
    const char* bytes = "new";  // of the moved file; the old one's are "content"
  };
  const Case cases[] = {
      {"moved over it", false, false, false},
      {"deleted, then moved onto its name", true, false, false},
      {"deleted in a cycle before", false, true, false},
      {"renamed twice, the second time over it", false, false, true},
      {"the same bytes, moved over it", false, false, false, "content"},
      {"the same bytes, deleted in a cycle before", false, true, false, "content"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(round++);
    const std::string old_key = "Team/Docs/old" + n + ".txt";
    const std::string new_key = "Team/Docs/new" + n + ".txt";
    const auto old_file = drive().put_file(docs_.item_id, "old" + n + ".txt", "old").value();
    const auto new_file = drive().put_file(docs_.item_id, "new" + n + ".txt", c.bytes).value();
    ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
    synced(old_key, old_file.revision_id);
    state_.manifest->lock()->record_content(new_key, new_file.revision_id, c.bytes);
    write_local(old_key, c.bytes);
    const LocalChange removal{LocalChange::Removed{local(old_key), old_key}};
    const std::string mid_key = "Team/Docs/mid" + n + ".txt";
    if (c.chain) run({{LocalChange::Renamed{new_key, mid_key, local(mid_key)}}});
    const LocalChange rename{LocalChange::Renamed{c.chain ? mid_key : new_key, old_key, local(old_key)}};
    if (c.removed_before) EXPECT_EQ(run({removal}).enqueued, 0u);
    run(c.removed_first ? std::vector<LocalChange>{removal, rename} : std::vector<LocalChange>{rename});
    std::vector<store::PendingMutation> want;
    if (c.chain) want.emplace_back(store::MoveRequest{new_file.item_id, docs_.item_id, "mid" + n + ".txt", new_file.revision_id});
    want.emplace_back(store::DeleteRequest{old_file.item_id, old_file.revision_id});
    want.emplace_back(store::MoveRequest{new_file.item_id, docs_.item_id, "old" + n + ".txt", new_file.revision_id});
    EXPECT_EQ(queued(), want);
    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    EXPECT_THAT(held->state().pending_mutations, IsEmpty());
    const auto there = drive().item_at_path("/" + old_key);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->item_id, new_file.item_id);
    EXPECT_FALSE(drive().item_at_path("/" + new_key));
  }
}

// The client's own move of a synced file aside (its conflicted copy taken
// to a name whose server item the client synced), seen by the watcher as
// the user's: the file there still holds the bytes synced there, so it
// replaced nothing, and nothing of the server's is deleted for it. What
// was set aside holds the user's bytes, not those synced at a.txt.
TEST_F(LocalChangeRecordsTest, ARenameOntoASyncedFileThatStillHoldsItsBytesDeletesNothing) {
  const auto copy = drive().put_file(docs_.item_id, "a (conflicted).txt", "content").value();
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  state_.manifest->lock()->record_content("Team/Docs/a.txt", live_.revision_id, "new");
  synced("Team/Docs/a (conflicted).txt", copy.revision_id);
  write_local("Team/Docs/a (conflicted).txt", "content");
  run({{LocalChange::Renamed{"Team/Docs/a.txt", "Team/Docs/a (conflicted).txt", local("Team/Docs/a (conflicted).txt")}}});
  for (const store::PendingMutation& mutation : queued()) {
    EXPECT_FALSE(std::holds_alternative<store::DeleteRequest>(mutation));
  }
  ASSERT_TRUE(engine::sync_once(*engine_->lock(), store::default_retry_policy()));
  const auto there = drive().item_at_path("/Team/Docs/a (conflicted).txt");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, copy.item_id);
  EXPECT_EQ(drive().content(copy.item_id), "content");
}

// A synced file moved into a folder made just before: the watcher, listing
// the new folder, may find the file there and report it as a new one ahead
// of the rename that brought it. The rename is one move of the item, and
// nothing goes up beside it: a new file uploaded under that name first
// would leave the move refused and the file twice on the server, once as a
// conflicted copy. Bytes there that are not those synced (changed since the
// move) go up as the moved item's own edit. The same when the rename
// replaced a new file the user had just written there.
TEST_F(LocalChangeRecordsTest, AFileReportedInANewFolderBeforeTheRenameThatBroughtItIsOneMove) {
  struct Case {
    const char* what;
    std::optional<std::string> written_before;  // a new file there, reported a cycle before the rename
    std::string bytes_there;
    bool edit_goes_up;
  };
  const Case cases[] = {
      {"the bytes synced", std::nullopt, "synced", false},
      {"changed since the move", std::nullopt, "changed", true},
      {"over a new file written there", "mine", "synced", false},
  };
  use_local_change_handling();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(round++);
    const std::string name = "f" + n + ".txt";
    const std::string from = "Team/Docs/" + name;
    const std::string folder = "Team/New" + n;
    const std::string to = folder + "/" + name;
    const protocol::SyncItem file = synced_in_docs(name);
    const LocalChange folder_made{LocalChange::Changed{local(folder), folder}};
    const LocalChange reported_there{LocalChange::Changed{local(to), to}};
    const LocalChange rename{LocalChange::Renamed{from, to, local(to)}};
    if (c.written_before) {
      write_local(to, *c.written_before);
      handle({folder_made, reported_there});
      write_local(to, c.bytes_there);
      handle({rename});
    } else {
      write_local(to, c.bytes_there);
      handle({folder_made, reported_there, rename});
    }
    const auto made = drive().item_at_path("/" + folder);
    ASSERT_TRUE(made);
    const std::vector<store::PendingMutation> waiting = queued();
    EXPECT_EQ(waiting.size(), c.edit_goes_up ? 2u : 1u);
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting[0],
              store::PendingMutation(store::MoveRequest{file.item_id, made->item_id, name, file.revision_id}));
    if (c.edit_goes_up && waiting.size() > 1) {
      const auto* upload = std::get_if<store::QueuedUpload>(&waiting[1]);
      EXPECT_NE(upload, nullptr) << "the edit is an upload";
      if (upload != nullptr) {
        EXPECT_EQ(upload->upload.item_id, file.item_id);
        EXPECT_EQ(upload->upload.expected_base_revision, file.revision_id);
      }
    }
    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    EXPECT_THAT(held->state().pending_mutations, IsEmpty());
    const auto page = drive().list_tree(made->space_id, made->item_id, "", 1000);
    ASSERT_TRUE(page);
    std::vector<std::pair<std::string, std::string>> there;
    for (const auto& item : page->items) there.emplace_back(item.item_id, item.name);
    EXPECT_THAT(there, ElementsAre(std::pair(file.item_id, name))) << "the moved item alone in the new folder";
    EXPECT_EQ(drive().content(file.item_id), c.bytes_there);
    EXPECT_FALSE(drive().item_at_path("/" + from));
  }
}

// A synced file moved into a folder made just before, the folder watched
// only after the move: the watcher's listing of the folder reports the
// file there as a new one, and its old name, whose new one it never saw,
// as removed. The removal is the old name of one move of the item, which
// takes the new file's waiting upload's place: deleted and sent up anew,
// the item would be lost once a restart (the client stopped before these
// went out) found the move and queued it behind the item's delete. Other
// bytes there are a new file beside a delete.
TEST_F(LocalChangeRecordsTest, AFileReportedInANewFolderAndRemovedAtItsOldNameIsOneMove) {
  struct Case {
    const char* what;
    std::string new_name;
    std::string bytes_there;
    bool one_move;
  };
  const Case cases[] = {
      {"the bytes synced", "", "synced", true},
      {"the bytes synced, renamed as well", "renamed.txt", "synced", true},
      {"other bytes", "", "other", false},
  };
  use_local_change_handling();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(round++);
    const std::string name = "g" + n + ".txt";
    const std::string new_name = c.new_name.empty() ? name : c.new_name;
    const std::string from = "Team/Docs/" + name;
    const std::string folder = "Team/Made" + n;
    const std::string to = folder + "/" + new_name;
    const protocol::SyncItem file = synced_in_docs(name);
    write_local(to, c.bytes_there);
    handle({{LocalChange::Changed{local(folder), folder}},
            {LocalChange::Changed{local(to), to}},
            {LocalChange::Removed{local(from), from}}});
    const auto made = drive().item_at_path("/" + folder);
    ASSERT_TRUE(made);
    if (c.one_move) {
      EXPECT_THAT(queued(), ElementsAre(store::PendingMutation(
                                store::MoveRequest{file.item_id, made->item_id, new_name, file.revision_id})));
    }
    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    EXPECT_THAT(held->state().pending_mutations, IsEmpty());
    EXPECT_FALSE(drive().item_at_path("/" + from));
    const auto there = drive().item_at_path("/" + to);
    ASSERT_TRUE(there);
    EXPECT_EQ(drive().content(there->item_id), c.bytes_there);
    if (c.one_move) {
      EXPECT_EQ(there->item_id, file.item_id) << "the item itself, moved";
    } else {
      EXPECT_NE(there->item_id, file.item_id) << "a new file, the item deleted";
    }
  }
}

// The user's new file renamed away as its upload met a colleague's new
// file at the same name: the pass brought the colleague's file down there
// before the rename's record came. The rename took the user's file, which
// goes up as a new one beside the colleague's, still at its name with its
// bytes. Bytes at the old name other than those synced there (a new file
// the user wrote after the rename) leave the rename a move of the item.
TEST_F(LocalChangeRecordsTest, ARenameFromWhereTheServersFileStandsAgainAsSyncedMovesNotThatFile) {
  struct Case {
    const char* what;
    std::string bytes_at_old_name;
    bool item_moves;
  };
  const Case cases[] = {
      {"the colleague's file brought down there", "colleague's", false},
      {"a file the user wrote there since", "written since", true},
  };
  use_local_change_handling();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(round++);
    const std::string from = "Team/Docs/f" + n + ".txt";
    const std::string to = "Team/Docs/g" + n + ".txt";
    const protocol::SyncItem colleagues = synced_in_docs("f" + n + ".txt", "colleague's");
    write_local(from, c.bytes_at_old_name);
    write_local(to, "the user's own");
    handle({{LocalChange::Renamed{from, to, local(to)}}});
    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    EXPECT_THAT(held->state().pending_mutations, IsEmpty());
    const auto at_to = drive().item_at_path("/" + to);
    ASSERT_TRUE(at_to);
    EXPECT_EQ(at_to->item_id == colleagues.item_id, c.item_moves);
    const auto at_from = drive().item_at_path("/" + from);
    if (c.item_moves) {
      EXPECT_FALSE(at_from);
    } else {
      EXPECT_EQ(drive().content(at_to->item_id), "the user's own");
      ASSERT_TRUE(at_from) << "the colleague's file stays at its name";
      EXPECT_EQ(at_from->item_id, colleagues.item_id);
      EXPECT_EQ(drive().content(colleagues.item_id), "colleague's");
    }
  }
}

// A synced file renamed away and straight back, the watcher having reported
// the first rename as a removal of the old name and a new file under the
// new one (its two halves read apart), and the second as a rename or as
// the same pair, in one cycle or split over two, the first cycle reading
// its records between the renames. The file is back with the bytes synced
// there: nothing goes to the server, least of all the delete alone, which
// would take the file away for good, its bytes never going up again.
TEST_F(LocalChangeRecordsTest, AFileRenamedAwayAndStraightBackStaysWhateverTheRecords) {
  use_local_change_handling();
  enum Records : uint8_t { kRemovedAway, kNewAway, kRenamedBack, kRemovedBack, kNewBack };
  struct Case {
    const char* what;
    std::vector<Records> between;  // read while the file has the other name
    std::vector<Records> back;     // read once it is back
  };
  const Case cases[] = {
      {"one cycle, renamed back", {}, {kRemovedAway, kNewAway, kRenamedBack}},
      {"one cycle, both split", {}, {kRemovedAway, kNewAway, kRemovedBack, kNewBack}},
      {"removal alone first, renamed back", {kRemovedAway}, {kNewAway, kRenamedBack}},
      {"first rename first, renamed back", {kRemovedAway, kNewAway}, {kRenamedBack}},
      {"first rename first, both split", {kRemovedAway, kNewAway}, {kRemovedBack, kNewBack}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(round++);
    const std::string name = "s" + n + ".txt";
    const std::string key = "Team/Docs/" + name;
    const std::string away = "Team/Docs/f" + n + ".txt";
    const protocol::SyncItem file = synced_in_docs(name, "synced");
    write_local(key, "synced");
    const auto record = [&](Records which) -> LocalChange {
      switch (which) {
        case kRemovedAway: return {LocalChange::Removed{local(key), key}};
        case kNewAway: return {LocalChange::Changed{local(away), away}};
        case kRenamedBack: return {LocalChange::Renamed{away, key, local(key)}};
        case kRemovedBack: return {LocalChange::Removed{local(away), away}};
        case kNewBack: return {LocalChange::Changed{local(key), key}};
      }
      return {};
    };
    const auto handle_records = [&](const std::vector<Records>& which) {
      std::vector<LocalChange> records;
      for (Records one : which) records.push_back(record(one));
      handle(std::move(records));
    };
    fs::rename(local(key), local(away));
    if (!c.between.empty()) handle_records(c.between);
    fs::rename(local(away), local(key));
    handle_records(c.back);
    EXPECT_THAT(queued(), IsEmpty());
    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    const auto there = drive().item_at_path("/" + key);
    EXPECT_TRUE(there) << "the server still has the file";
    if (there) EXPECT_EQ(there->item_id, file.item_id);
    EXPECT_EQ(drive().content(file.item_id), "synced");
    EXPECT_FALSE(drive().item_at_path("/" + away));
  }
}

}  // namespace
}  // namespace quenzil::app
