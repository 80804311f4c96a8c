#include "app/src/daemon/untracked_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "base/log/log_capture.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "sync-client/src/engine/pull.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// A synced "Team/Docs/a.txt" on disk and in the item map; each test adds
// files no item knows and runs the discovery of a cycle.
class UntrackedDiscoveryTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    make_team_docs();
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "a"));
    engine_.emplace(main_engine());
    ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
    write_local("Team/Docs/a.txt", "a");
    queue_local_file_ = [this](const AppState&, const engine::SharedEngine&, const fs::path&,
                               std::string_view key) -> base::Result<bool> {
      handed_.emplace_back(key);
      return answer_;
    };
    session_.emplace(session_for(sign_in({team_.item_id})));
  }

  // The keys handed over by one walk.
  std::vector<std::string> walk_once(bool owner_mismatch = false) {
    handed_.clear();
    discovery_.forget_vanished(base::posix_file_system());
    discovery_.discover(*session_, *engine_, owner_mismatch, tally_, watcher_);
    return handed_;
  }
  // The keys handed over by the second of two walks, as two cycles in a
  // row make them: a file is taken up once two walks have found it.
  std::vector<std::string> discover(bool owner_mismatch = false) {
    walk_once(owner_mismatch);
    return walk_once(owner_mismatch);
  }

  size_t warnings_naming(const std::string& text) const {
    size_t count = 0;
    for (const auto& line : logs_.lines()) {
      if (line.level == log::Level::Warn && line.message.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // With a synced "Team/Old/x.txt" and "Team/Docs/a.txt" in the
  // manifest, the user moves the folder to "Team/New" and renames the file
  // to "b.txt", and the kernel holds the watcher's events of it unread (an
  // inotify instance over "Team" in watcher_'s count); "Team/Docs/new.txt"
  // is made beside them. False when the setup failed.
  bool move_while_the_watcher_is_behind() {
    const auto old_folder = drive().create_folder(team_.item_id, "Old");
    if (!old_folder) return false;
    const auto x = drive().put_file(old_folder->item_id, "x.txt", "x");
    if (!x || !engine::pull_changes(*engine_->lock())) return false;
    write_local("Team/Old/x.txt", "x");
    x_ = *x;
    a_ = *drive().item_at_path("/Team/Docs/a.txt");
    state_.manifest->lock()->record_content("Team/Docs/a.txt", a_.revision_id, "a");
    state_.manifest->lock()->record_content("Team/Old/x.txt", x_.revision_id, "x");
    if (!watch_behind("Team")) return false;
    fs::rename(local("Team/Old"), local("Team/New"));
    fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/b.txt"));
    write_local("Team/Docs/new.txt", "a new file");
    answer_ = false;  // handed over once: not looked at again
    return true;
  }

  // From now on the kernel holds the moves and writes in the folder `key`
  // unread, in watcher_'s count: the watcher's records of them are on their
  // way until catch_up(). False when the setup failed.
  bool watch_behind(const std::string& key) {
    inotify_ = base::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify_.get() < 0 || ::inotify_add_watch(inotify_.get(), local(key).c_str(), IN_MOVE | IN_CLOSE_WRITE) < 0) {
      return false;
    }
    backlog_.set_kernel_queue(inotify_.get());
    watcher_ = &backlog_;
    return true;
  }
  // The watcher caught up (its records, here, say nothing).
  void catch_up() {
    char events[4096];
    while (::read(inotify_.get(), events, sizeof events) > 0) {
    }
  }

  // The moves the walk queued for the folder's file and the renamed one.
  std::vector<store::PendingMutation> queued_moves() {
    std::vector<store::PendingMutation> moves;
    for (const auto& record : engine_->lock()->state().pending_mutations) {
      if (std::holds_alternative<store::MoveRequest>(record.mutation)) moves.push_back(record.mutation);
    }
    return moves;
  }

  std::optional<engine::SharedEngine> engine_;
  std::optional<DaemonSession> session_;
  UntrackedDiscovery discovery_;
  WatchBacklog backlog_;
  const WatchBacklog* watcher_ = nullptr;
  base::UniqueFd inotify_;
  protocol::SyncItem x_;
  protocol::SyncItem a_;
  CycleTally tally_;
  std::vector<std::string> handed_;
  base::Result<bool> answer_ = true;
  log::LogCapture logs_;
};

TEST_F(UntrackedDiscoveryTest, OnlyUnknownRegularFilesAreHandedOver) {
  write_local("Team/Docs/new.txt", "n");
  write_local("Team/Docs/Sub/deeper.txt", "d");
  write_local("Team/Docs/.DS_Store", "ignored name");
  fs::create_symlink(local("Team/Docs/new.txt"), local("Team/Docs/link.txt"));
  ASSERT_EQ(::mkfifo(local("Team/Docs/pipe").c_str(), 0600), 0);
  std::vector<std::string> handed = discover();
  std::sort(handed.begin(), handed.end());
  EXPECT_THAT(handed, ElementsAre("Team/Docs/Sub/deeper.txt", "Team/Docs/new.txt"));
  EXPECT_EQ(tally_.enqueued, 2u);
  EXPECT_THAT(logs_.lines().back().message,
              HasSubstr("discovered 2 local file(s) missing from sync state; enqueueing upload(s): "));
}

TEST_F(UntrackedDiscoveryTest, AFileThatNeedsNoUploadIsLeftAloneUntilItChanges) {
  answer_ = false;
  write_local("Team/Docs/same.txt", "same");
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/same.txt"));
  EXPECT_THAT(discover(), IsEmpty()) << "unchanged since: not handed over again";
  write_local("Team/Docs/same.txt", "longer now");
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/same.txt"));
  EXPECT_EQ(tally_.enqueued, 0u);
}

TEST_F(UntrackedDiscoveryTest, AFailedHandOverIsWarnedAboutOnceUntilTheFileGoes) {
  answer_ = base::fail("Only workspaces can be at the top level of Quenzil.");
  write_local("top.txt", "t");
  EXPECT_THAT(discover(), ElementsAre("top.txt"));
  EXPECT_THAT(discover(), IsEmpty());
  EXPECT_EQ(warnings_naming("failed to enqueue discovered local file top.txt"), 1u);
  EXPECT_EQ(tally_.error, "Only workspaces can be at the top level of Quenzil.");
  const auto entries = handle_->payloads("sync:activity");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["kind"], "sync_error");

  fs::remove(local("top.txt"));
  EXPECT_THAT(discover(), IsEmpty());
  write_local("top.txt", "t");
  EXPECT_THAT(discover(), ElementsAre("top.txt"));
  EXPECT_EQ(warnings_naming("failed to enqueue discovered local file top.txt"), 2u);
}

TEST_F(UntrackedDiscoveryTest, UploadsQueuedOrGivenUpAreNotFoundAgain) {
  write_local("Team/Docs/queued.txt", "q");
  {
    auto held = engine_->lock();
    ASSERT_TRUE(held->enqueue_mutation(store::QueuedUpload{
        .upload = {.item_id = std::nullopt, .parent_item_id = docs_.item_id, .name = "queued.txt",
                   .expected_base_revision = std::nullopt, .mime_type = "text/plain"},
        .bytes = {'q'},
        .chunk_size = 1024,
        .stored = std::nullopt}));
  }
  EXPECT_THAT(discover(), IsEmpty());
}

TEST_F(UntrackedDiscoveryTest, AFileWhosePathOnlyATombstoneHoldsIsHandedOver) {
  // The server deleted a.txt while the local copy stayed.
  {
    auto held = engine_->lock();
    const std::vector<std::string> ids = held->items_at_path("Team/Docs/a.txt");
    ASSERT_EQ(ids.size(), 1u);
    const store::LocalItemState item = held->state().items.at(ids[0]);
    ASSERT_TRUE(drive().delete_item(item.item_id, item.revision_id));
    ASSERT_TRUE(engine::pull_changes(*held));
    ASSERT_TRUE(held->state().items.at(ids[0]).deleted);
  }
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/a.txt"));
}

TEST_F(UntrackedDiscoveryTest, AFileTheItemIndexKnowsIsNotHandedOver) {
  // Known to the index alone (an on-demand write the engine has not pulled).
  write_local("Team/Docs/indexed.txt", "i");
  insert_index_item(state_, "Team/Docs/indexed.txt",
                    IndexedItem{.item_id = "item-x", .revision_id = "rev-x", .size_bytes = 1});
  write_local("Team/Docs/new.txt", "n");
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/new.txt"));
}

TEST_F(UntrackedDiscoveryTest, AFolderHoldingAnotherAccountsFilesIsNotSearched) {
  write_local("Team/Docs/theirs.txt", "x");
  EXPECT_THAT(discover(/*owner_mismatch=*/true), IsEmpty());
}

// A file renamed or moved here, and the files of a folder renamed here,
// are the items a queued move takes here: uploading them as new files
// beside the move would make every rename a copy. A file made in the
// renamed folder (while the client was not running, so no watcher told of
// it) is new, and goes up at once, not after the move.
TEST_F(UntrackedDiscoveryTest, WhereAQueuedMoveTakesItsItemNothingIsNew) {
  const auto folder = drive().create_folder(team_.item_id, "Old").value();
  ASSERT_TRUE(drive().put_file(folder.item_id, "x.txt", "x"));
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  const auto a = *drive().item_at_path("/Team/Docs/a.txt");
  {
    auto held = engine_->lock();
    ASSERT_TRUE(held->enqueue_mutation(store::MoveRequest{a.item_id, docs_.item_id, "renamed.txt", a.revision_id}));
    ASSERT_TRUE(held->enqueue_mutation(store::MoveRequest{folder.item_id, team_.item_id, "New", ""}));
  }
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/renamed.txt"));
  write_local("Team/New/x.txt", "x");
  write_local("Team/New/made-there.txt", "a new file in the moved folder");
  write_local("Team/Newer/y.txt", "a new file beside the moved folder");
  EXPECT_THAT(discover(), UnorderedElementsAre("Team/New/made-there.txt", "Team/Newer/y.txt"));
}

// A synced file moved while no record of the move reached the cycle (the
// watcher's still on its way, or the client not running): the file at the
// new path holds the bytes the manifest recorded at a path now empty, so
// it is that item, moved, and goes to the server as a move.
// The pass put a file in place, and the user changed the case of its name
// (having written it in place first, or not) while its path was hidden
// from the watcher: the next cycle pairs the new name with the file the
// pass left, as a rename of its item. Until then the walk leaves the file
// alone; taken for a new file, it went up beside the item, which then
// moved onto its name as a conflicted copy.
TEST_F(UntrackedDiscoveryTest, AFileThePassPlacedAndTheUserRenamedIsLeftForItsRename) {
  struct Case {
    std::string placed;
    std::string renamed;
    std::string written;
  };
  const Case cases[] = {{"p.txt", "P.txt", ""}, {"q.txt", "Q.txt", " and mine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renamed + " after writing '" + c.written + "'");
    write_local("Team/Docs/" + c.placed, "placed");
    const auto left = base::posix_file_system().link_info(local("Team/Docs/" + c.placed));
    ASSERT_TRUE(left && *left);
    state_.placed_by_pass->lock()->record("Team/Docs/" + c.placed, **left);
    if (!c.written.empty()) std::ofstream(local("Team/Docs/" + c.placed), std::ios::app) << c.written;
    fs::rename(local("Team/Docs/" + c.placed), local("Team/Docs/" + c.renamed));
    EXPECT_THAT(discover(), IsEmpty()) << "not handed over as a new file";
    // Once a cycle has taken what the pass left, a file still there is the
    // user's to send: the next walk sends it, found twice already.
    *state_.placed_by_pass->lock() = PlacedFiles();
    EXPECT_THAT(walk_once(), ElementsAre("Team/Docs/" + c.renamed));
    fs::remove(local("Team/Docs/" + c.renamed));
  }
}

TEST_F(UntrackedDiscoveryTest, ASyncedFileFoundUnderANewNameIsMovedNotUploaded) {
  const auto a = *drive().item_at_path("/Team/Docs/a.txt");
  state_.manifest->lock()->record_content("Team/Docs/a.txt", a.revision_id, "a");
  write_local("Team/Docs/copy.txt", "a");  // the same bytes, but the original is still there
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/copy.txt"));
  fs::remove(local("Team/Docs/copy.txt"));
  fs::create_directories(local("Team/Elsewhere"));
  fs::rename(local("Team/Docs/a.txt"), local("Team/Elsewhere/moved.txt"));
  EXPECT_THAT(discover(), IsEmpty());
  const auto elsewhere = drive().item_at_path("/Team/Elsewhere");
  ASSERT_TRUE(elsewhere) << "the new folder was made on the server";
  auto held = engine_->lock();
  ASSERT_EQ(held->state().pending_mutations.size(), 1u);
  EXPECT_EQ(held->state().pending_mutations[0].mutation,
            store::PendingMutation(store::MoveRequest{a.item_id, elsewhere->item_id, "moved.txt", a.revision_id}));
}

// The user renamed a.txt to "A.txt" and moved its folder into "Gone/Sub"
// as a colleague deleted "Gone": the folder's move is refused, and the
// file found there is a.txt all the same, whether its rename still waits
// in the queue or the server has taken it (the manifest holding the old
// name). It goes up as a move of its item into the folder made again,
// never as a second copy beside the renamed one.
class RenamedFileInAFolderMovedIntoADeletedFolder : public UntrackedDiscoveryTest,
                                                   public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedFileInAFolderMovedIntoADeletedFolder, IsMovedNotUploaded) {
  {
    const bool rename_taken = GetParam();
    const auto a = *drive().item_at_path("/Team/Docs/a.txt");
    state_.manifest->lock()->record_content("Team/Docs/a.txt", a.revision_id, "a");
    const auto gone = drive().create_folder(team_.item_id, "Gone").value();
    ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
    if (rename_taken) {
      ASSERT_TRUE(drive().move_item(a.item_id, docs_.item_id, "A.txt", ""));
    } else {
      ASSERT_TRUE(engine_->lock()->enqueue_mutation(store::MoveRequest{a.item_id, docs_.item_id, "A.txt", a.revision_id}));
    }
    ASSERT_TRUE(engine_->lock()->enqueue_mutation(store::MoveRequest{docs_.item_id, gone.item_id, "Sub", ""}));
    ASSERT_TRUE(drive().delete_item(gone.item_id, ""));
    ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
    // The mirror pass met the folder's tombstone and cleared it.
    const std::vector<std::string> cleared{gone.item_id};
    ASSERT_TRUE(engine_->lock()->forget_items(cleared));
    fs::create_directories(local("Team/Gone"));
    fs::rename(local("Team/Docs"), local("Team/Gone/Sub"));
    fs::rename(local("Team/Gone/Sub/a.txt"), local("Team/Gone/Sub/A.txt"));

    EXPECT_THAT(discover(), IsEmpty()) << "not handed over as a new file";
    const auto sub = drive().item_at_path("/Team/Gone/Sub");
    ASSERT_TRUE(sub) << "the folder was made again on the server";
    EXPECT_THAT(queued_moves(), Contains(store::PendingMutation(
                                    store::MoveRequest{a.item_id, sub->item_id, "A.txt", a.revision_id})));
  }
}

INSTANTIATE_TEST_SUITE_P(RenameQueuedOrTaken, RenamedFileInAFolderMovedIntoADeletedFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RenameTakenByTheServer" : "RenameStillQueued";
                         });

// The folder's pass, taking a delete of synced files gone from their
// paths, noted what was synced there. Of the files the start-up look found
// the user had moved while the client was not running, the walk takes away
// here the one only moved, unsent, and its note goes; the edited one, and a
// file of no bytes, which tells nothing of where it came from, go up as
// new. So does a file holding noted bytes that no move found at the start
// brought there: the delete may have been this client's own (a folder
// moved here that the server could not simply move, whose files go up as
// new).
TEST_F(UntrackedDiscoveryTest, AFileMovedWhileStoppedAsAColleagueDeletedItGoesAndIsNotSent) {
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> files{
      // name, bytes synced, bytes here, found moved at the start
      {"moved.txt", "only moved", "only moved", true},
      {"edited.txt", "as synced", "edited here", true},
      {"empty.txt", "", "", true},
      {"not-found-moved.txt", "deleted from here", "deleted from here", false},
  };
  for (const auto& [name, synced, here, found_moved] : files) {
    state_.gone_before_server_deletes->lock()->insert_or_assign(
        "Team/Old/" + name, ManifestEntry("rev-" + name, base::sha256_hex(synced)));
    if (found_moved) state_.found_moved_at_start->lock()->emplace("Team/Docs/" + name, "Team/Old/" + name);
    write_local("Team/Docs/" + name, here);
  }

  EXPECT_THAT(discover(), UnorderedElementsAre("Team/Docs/edited.txt", "Team/Docs/empty.txt",
                                               "Team/Docs/not-found-moved.txt"));
  EXPECT_FALSE(fs::exists(local("Team/Docs/moved.txt")));
  EXPECT_TRUE(fs::exists(local("Team/Docs/edited.txt")));
  const auto notes = state_.gone_before_server_deletes->get();
  EXPECT_FALSE(notes.contains("Team/Old/moved.txt"));
  EXPECT_TRUE(notes.contains("Team/Old/edited.txt"));
  EXPECT_TRUE(notes.contains("Team/Old/not-found-moved.txt"));
}

// The manifest records a.txt's revision at the name its file has here
// ("old.txt", carried off by a folder move of the user's as a colleague
// renamed it): the folder's pass moves it after its item, and the walk
// leaves it. Edited there, it is the user's to go up.
TEST_F(UntrackedDiscoveryTest, AFileHoldingARevisionItsItemHasElsewhereIsLeftToThePass) {
  const auto a = *drive().item_at_path("/Team/Docs/a.txt");
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/old.txt"));
  state_.manifest->lock()->record_content("Team/Docs/old.txt", a.revision_id, "a");
  EXPECT_THAT(discover(), IsEmpty());
  EXPECT_TRUE(engine_->lock()->state().pending_mutations.empty());
  write_local("Team/Docs/old.txt", "edited here");
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/old.txt"));
}

// The walk is the fallback for what the watcher did not report: a file
// goes up once two walks in a row found it unchanged, so that a file still
// being written, or renamed right after it was written, is never uploaded
// under a name it no longer has.
TEST_F(UntrackedDiscoveryTest, AFileIsTakenUpOnlyWhenTwoWalksFoundItUnchanged) {
  answer_ = false;  // handed over and found to need no upload: not looked at again
  write_local("Team/Docs/w.txt", "one");
  EXPECT_THAT(walk_once(), IsEmpty());
  EXPECT_TRUE(discovery_.wants_another_look());
  fs::rename(local("Team/Docs/w.txt"), local("Team/Docs/w2.txt"));
  write_local("Team/Docs/growing.txt", "1");
  EXPECT_THAT(walk_once(), IsEmpty());
  write_local("Team/Docs/growing.txt", "12");
  EXPECT_THAT(walk_once(), ElementsAre("Team/Docs/w2.txt"));
  EXPECT_THAT(walk_once(), ElementsAre("Team/Docs/growing.txt"));
  EXPECT_FALSE(discovery_.wants_another_look());
}

// An empty folder too: a folder the user moved here, left empty by a move
// out of it, is the server's folder moved, which the watcher's record of
// the move says in a moment; made as a new folder first, it would take the
// name the move needs.
TEST_F(UntrackedDiscoveryTest, AnEmptyFolderIsMadeOnlyWhenTwoWalksFoundIt) {
  fs::create_directories(local("Team/Moving"));
  EXPECT_THAT(walk_once(), IsEmpty());
  EXPECT_TRUE(discovery_.wants_another_look());
  EXPECT_FALSE(drive().item_at_path("/Team/Moving"));
  fs::rename(local("Team/Moving"), local("Team/Moved"));
  walk_once();
  EXPECT_FALSE(drive().item_at_path("/Team/Moving"));
  EXPECT_FALSE(drive().item_at_path("/Team/Moved")) << "seen by one walk only";
  walk_once();
  EXPECT_TRUE(drive().item_at_path("/Team/Moved"));
  EXPECT_FALSE(discovery_.wants_another_look());
}

// A folder made in a synced folder a colleague has just deleted: the server
// refuses it. The next walk, after the pull has brought the delete, makes
// it again with its folder; meanwhile there is work left. Taken as seen
// for the first time, it waited for two more walks, the first of them only
// at the next full look, with nothing left to do said meanwhile.
TEST_F(UntrackedDiscoveryTest, AnEmptyFolderMadeInAFolderAColleagueDeletedIsMadeAgainWithIt) {
  const auto gone = drive().create_folder(team_.item_id, "Gone");
  ASSERT_TRUE(gone);
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  fs::create_directories(local("Team/Gone/New"));
  EXPECT_THAT(walk_once(), IsEmpty());
  ASSERT_TRUE(drive().delete_item(gone->item_id, ""));
  walk_once();
  EXPECT_FALSE(drive().item_at_path("/Team/Gone/New"));
  EXPECT_TRUE(discovery_.wants_another_look());
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  walk_once();
  EXPECT_TRUE(drive().item_at_path("/Team/Gone/New"));
  EXPECT_FALSE(discovery_.wants_another_look());
}

// A move the watcher has not reported yet looks to the walk like new
// files: a folder moved here holds files no item has. Taken by the walk,
// each file would be moved alone into a folder made anew, and the record
// of the folder's move would then find its name taken. So while the
// watcher has records on their way, what a move may have made waits for
// them; a new file beside it does not.
TEST_F(UntrackedDiscoveryTest, WhatAMoveMayHaveMadeWaitsWhileTheWatchersRecordsAreOnTheirWay) {
  ASSERT_TRUE(move_while_the_watcher_is_behind());
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/new.txt"));
  EXPECT_THAT(walk_once(), IsEmpty());
  EXPECT_THAT(queued_moves(), IsEmpty());
  EXPECT_TRUE(discovery_.wants_another_look());

  // The watcher caught up: the walk takes them as before.
  catch_up();
  EXPECT_THAT(walk_once(), IsEmpty());
  const auto folder = drive().item_at_path("/Team/New");
  ASSERT_TRUE(folder);
  const store::PendingMutation folder_file_moved =
      store::MoveRequest{x_.item_id, folder->item_id, "x.txt", x_.revision_id};
  const store::PendingMutation renamed = store::MoveRequest{a_.item_id, docs_.item_id, "b.txt", a_.revision_id};
  EXPECT_THAT(queued_moves(), UnorderedElementsAre(folder_file_moved, renamed));
  EXPECT_FALSE(discovery_.wants_another_look());
}

// The user renames a synced file and at once writes a new one at its old
// name: the renamed file is that item moved, which the watcher's record of
// the rename says, though its old name holds a file again. Taken by the
// walk first, it would go up beside its old self as a new file.
TEST_F(UntrackedDiscoveryTest, AFileRenamedAndReplacedWaitsWhileTheWatchersRecordsAreOnTheirWay) {
  const auto a = *drive().item_at_path("/Team/Docs/a.txt");
  state_.manifest->lock()->record_content("Team/Docs/a.txt", a.revision_id, "a");
  ASSERT_TRUE(watch_behind("Team/Docs"));
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/a2.txt"));
  write_local("Team/Docs/a.txt", "a new a");
  EXPECT_THAT(discover(), IsEmpty());
  EXPECT_THAT(walk_once(), IsEmpty());
  EXPECT_TRUE(discovery_.wants_another_look());
  catch_up();
  EXPECT_THAT(walk_once(), ElementsAre("Team/Docs/a2.txt"));
  EXPECT_FALSE(discovery_.wants_another_look());
}

// A watcher that stays busy (a large copy elsewhere) holds them back for a
// few walks only.
TEST_F(UntrackedDiscoveryTest, WhatAMoveMayHaveMadeIsTakenAfterAFewWalksWhenTheWatcherStaysBusy) {
  ASSERT_TRUE(move_while_the_watcher_is_behind());
  EXPECT_THAT(discover(), ElementsAre("Team/Docs/new.txt"));
  for (uint32_t walk = 1; walk < kMostLooksHeldForTheWatcher; ++walk) {
    EXPECT_THAT(walk_once(), IsEmpty());
    EXPECT_THAT(queued_moves(), IsEmpty()) << "walk " << walk;
  }
  EXPECT_THAT(walk_once(), IsEmpty());
  EXPECT_THAT(queued_moves(), ::testing::SizeIs(2));
  EXPECT_FALSE(discovery_.wants_another_look());
}

}  // namespace
}  // namespace quenzil::app
