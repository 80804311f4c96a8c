#include "app/src/apply/mirror_pass.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/src/apply/mirror_batch.h"
#include "app/src/apply/mirror_downloads.h"
#include "app/src/apply/server_changes.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/part_file_mark.h"
#include "app/src/state/session_generation.h"
#include "testing/app_state/test_app_state.h"
#include "base/files.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/protocol/call_options.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/fault_script.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "testing/sync_method_set.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quenzil::testkit::FsCall;
using quenzil::testkit::SyncMethod;

// 2024-05-01T12:00:00Z.
constexpr uint64_t kMayDay = 1'714'564'800'000;

// The engine tests' server and a main engine over a real store (the
// hydration tests' fixture), and a state whose file system can fail or
// count its calls, for the pass to run on.
class MirrorPassTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    clock_.set(kMayDay);
    mirror_.sync_mode->set(SyncMode::kMirror);
    mirror_.app_handle_slot->set(handle_);
  }

  store::ItemMap pulled() {
    auto engine = engine_->lock();
    auto pulled = engine::pull_changes(*engine);
    EXPECT_TRUE(pulled) << base::format_error_chain(pulled.error());
    return engine->state().items;
  }

  // One pass over `items`, put in the engine's place (the engine's own after
  // a pull when none are given); whether it left a file for a later pass.
  bool pass(std::optional<store::ItemMap> items = std::nullopt,
            const FilesLeft& files_left = {}, const LocalChangesWaiting& local_changes_waiting = {}) {
    if (items) {
      engine_->lock()->mutable_state().items = *items;
    } else {
      pulled();
    }
    bool look_again = false;
    on_clock([&] {
      look_again = apply_server_changes(mirror_, *engine_, root_, 0, files_left, local_changes_waiting);
      return true;
    });
    return look_again;
  }
  // A pass while the watcher still holds changes of the user's.
  bool pass_with_changes_on_their_way() {
    return pass(std::nullopt, {}, [] { return true; });
  }

  // The saved manifest's revision per key.
  std::map<std::string, std::string> saved_manifest() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, entry] : load_manifest(base::posix_file_system(), mirror_.data_dir).entries) out[std::string(key)] = entry.revision_id;
    return out;
  }
  // The activity entries sent, "KIND FILE" each, but for the files that
  // came down (arrivals()).
  std::vector<std::string> activity_kinds() const { return entries(false); }
  // The entries of files that came down.
  std::vector<std::string> arrivals() const { return entries(true); }
  std::vector<std::string> entries(bool arrived) const {
    std::vector<std::string> kinds;
    for (const auto& entry : handle_->payloads("sync:activity")) {
      const std::string kind = entry.at("kind").get<std::string>();
      if ((kind == "uploaded_remote" || kind == "updated_remote") != arrived) continue;
      kinds.push_back(kind + " " + entry.at("fileName").get<std::string>());
    }
    return kinds;
  }
  size_t downloads() { return requests().of(SyncMethod::kDownloadRevision).size(); }
  std::string revision(const std::string& id) { return drive().get_item(id).value().revision_id; }

  quenzil::testkit::FaultInjectingFileSystem files_{base::posix_file_system()};
  AppState mirror_ = testkit::test_app_state(clock_, dir_.file("data"), files_);
  std::shared_ptr<testkit::RecordingAppHandle> handle_ =
      std::make_shared<testkit::RecordingAppHandle>();
};

// Each file that came down is an activity entry (a new one "uploaded", a
// newer revision "updated"), without a notification, and whoever watches
// the pass learns how many files are left as they arrive.
TEST_F(MirrorPassTest, EachFileThatCameDownIsAnEntryAndTheFilesLeftGoDownAsTheyArrive) {
  const std::string a = put("a.txt", "alpha");
  put("b.txt", "beta");
  put("c.txt", "gamma");
  std::vector<uint64_t> told;
  const FilesLeft tell = [&](uint64_t left) { told.push_back(left); };
  pass(std::nullopt, tell);
  EXPECT_EQ(told, (std::vector<uint64_t>{3, 2, 1, 0}));
  EXPECT_THAT(arrivals(), ::testing::UnorderedElementsAre("uploaded_remote a.txt", "uploaded_remote b.txt",
                                                          "uploaded_remote c.txt"));

  told.clear();
  ASSERT_TRUE(drive().put_file(space_id_, "a.txt", "alpha, edited"));
  pass(std::nullopt, tell);
  EXPECT_EQ(read(local("Docs/a.txt")), "alpha, edited");
  for (const char* name : {"Docs/a.txt", "Docs/b.txt"}) {
    EXPECT_EQ(base::posix_file_system().attribute(local(name), kPartFileMarkAttribute).value_or("unreadable"),
              std::nullopt)
        << name << ": the download's mark, which lets a start clear a killed one, is taken off as it lands";
  }
  EXPECT_EQ(told, (std::vector<uint64_t>{1, 0}));
  ASSERT_FALSE(arrivals().empty());
  EXPECT_EQ(arrivals().back(), "updated_remote a.txt");

  told.clear();
  pass(std::nullopt, tell);
  EXPECT_TRUE(told.empty()) << "nothing to bring, nothing told";
  EXPECT_EQ(arrivals().size(), 4u);
  EXPECT_TRUE(handle_->notifications().empty());
  EXPECT_THAT(activity_kinds(), IsEmpty());
}

TEST_F(MirrorPassTest, NewFilesArriveInOneDurableBatchAndAreRecordedOnce) {
  const std::string a = put("a.txt", "alpha");
  const std::string b = put("b.txt", std::string(600'000, 'b'));
  pass();
  EXPECT_EQ(read(local("Docs/a.txt")), "alpha");
  EXPECT_EQ(read(local("Docs/b.txt")), std::string(600'000, 'b'));
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/a.txt", revision(a)},
                                                                   {"Docs/b.txt", revision(b)}}));
  // One flush of the file system for the batch, none per file: the one file
  // synced on its own is the manifest, by its atomic save.
  EXPECT_EQ(files_.calls(FsCall::kSyncFileSystem), 1);
  EXPECT_EQ(files_.calls(FsCall::kSync), 1);
  {
    const auto engine = engine_->lock();
    EXPECT_EQ(engine->state().items.at(a).hydration_status, store::HydrationStatus::Hydrated);
    EXPECT_EQ(engine->state().items.at(b).local_size_bytes, 600'000u);
  }
  EXPECT_FALSE(mirror_.write_locked_paths->contains(local("Docs/a.txt")));

  // A current file is left alone: nothing downloaded, nothing flushed.
  pass();
  EXPECT_EQ(downloads(), 2u);
  EXPECT_EQ(files_.calls(FsCall::kSyncFileSystem), 1);
}

TEST_F(MirrorPassTest, ALocalEditMeetingANewServerRevisionIsKeptAsAConflictedCopy) {
  const std::string id = put("report.docx", "v1");
  pass();
  write(local("Docs/report.docx"), "my edit");
  put("report.docx", "v2 from the server");
  pass();
  EXPECT_EQ(read(local("Docs/report.docx")), "v2 from the server");
  EXPECT_EQ(read(local("Docs/report (conflicted 2024-05-01).docx")), "my edit");
  const auto conflicts = load_conflicts(base::posix_file_system(), mirror_.data_dir);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_TRUE(conflicts[0].detected_at.starts_with("2024-05-01T12:00:")) << conflicts[0].detected_at;
  EXPECT_TRUE(conflicts[0].detected_at.ends_with("+00:00")) << conflicts[0].detected_at;
  EXPECT_EQ(conflicts[0], (ConflictRecord{.item_id = id,
                                          .path = "Docs/report.docx",
                                          .server_revision = revision(id),
                                          .conflict_copy_path = "report (conflicted 2024-05-01).docx",
                                          .detected_at = conflicts[0].detected_at,
                                          .status = "pending"}));
  EXPECT_EQ(saved_manifest().at("Docs/report.docx"), revision(id));
  EXPECT_THAT(activity_kinds(), ElementsAre("conflict_detected report.docx"));

  // Bytes the manifest recorded go without a copy.
  put("report.docx", "v3");
  pass();
  EXPECT_EQ(read(local("Docs/report.docx")), "v3");
  EXPECT_EQ(load_conflicts(base::posix_file_system(), mirror_.data_dir).size(), 1u);
}

// The unknown local file is not taken for unchanged: its bytes are kept.
// A synced file that is gone from the folder was deleted or moved by the
// user: that change is on its way to the server (queued, or still with the
// file watcher), and the pass must not undo it by downloading the file
// again. A newer revision from the server still comes down: an edit the
// user never saw outlives a delete that was not sent yet.
// The user's delete still with the watcher: the file is not brought back,
// and the pass asks for another look once the change is queued.
TEST_F(MirrorPassTest, ASyncedFileTheUserTookAwayIsNotBroughtBack) {
  put("a.txt", "alpha");
  pass();
  ASSERT_EQ(read(local("Docs/a.txt")), "alpha");
  fs::remove(local("Docs/a.txt"));
  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_FALSE(fs::exists(local("Docs/a.txt")));
  EXPECT_EQ(downloads(), 1u);

  put("a.txt", "alpha, edited on the server");
  pass();
  EXPECT_EQ(read(local("Docs/a.txt")), "alpha, edited on the server");

  // Moved on the server meanwhile: still taken away here, pass after pass.
  fs::remove(local("Docs/a.txt"));
  ASSERT_TRUE(drive().move_item(drive().item_at_path("/Docs/a.txt")->item_id, "", "b.txt", ""));
  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_THAT(names_in(local("Docs")), IsEmpty());
  EXPECT_EQ(downloads(), 2u);
}

// The user renames a synced file away and straight back, then edits it; the
// server takes the first rename before the pass, the second still with the
// watcher. The file at the old name is the item's own: its entry stays for
// the rename back, and once the server has the item there again the edit is
// the item's next revision, never a stranger's file put aside as a
// conflicted copy under the server's older bytes.
TEST_F(MirrorPassTest, AFileRenamedAwayAndBackAndEditedKeepsItsEntryForTheRenameOnItsWay) {
  const std::string id = put("s1.txt", "v1");
  pass();
  const std::string synced = revision(id);
  ASSERT_TRUE(drive().move_item(id, "", "f1.txt", ""));
  write(local("Docs/s1.txt"), "my edit");

  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_EQ(read(local("Docs/s1.txt")), "my edit");
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("s1.txt"));
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/s1.txt", synced}}));

  ASSERT_TRUE(drive().move_item(id, "", "s1.txt", ""));
  pass();
  EXPECT_EQ(read(local("Docs/s1.txt")), "my edit");
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("s1.txt"));
  EXPECT_TRUE(load_conflicts(base::posix_file_system(), mirror_.data_dir).empty());
  EXPECT_EQ(downloads(), 1u);
}

// A synced file gone from the folder stays away only while a change of the
// user's accounts for it: a move or delete of it, or of its folder, queued
// or given up, or its folder's delete taken by the server (its files'
// deletes not pulled yet). With nothing of the kind it is missing here,
// and comes down again.
TEST_F(MirrorPassTest, AFileGoneHereComesBackOnlyWhenNoChangeOfTheUsersTakesIt) {
  struct Case {
    std::string why;
    bool stays_away;
  };
  const std::vector<Case> cases = {
      {"a delete of it is queued", true},       {"a move of its folder is queued", true},
      {"a move of it was given up", true},      {"its folder's delete was taken", true},
      {"nothing accounts for it", false},
  };
  struct Placed {
    std::string folder_id;
    std::string file_id;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto folder = drive().create_folder(space_id_, fmt::format("F{}", i)).value();
    const auto file = drive().put_file(folder.item_id, "x.txt", fmt::format("file {}", i)).value();
    placed.push_back({folder.item_id, file.item_id});
  }
  pass();
  ASSERT_EQ(downloads(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) fs::remove(local(fmt::format("Docs/F{}/x.txt", i)));
  {
    auto held = engine_->lock();
    ASSERT_TRUE(held->enqueue_mutation(store::DeleteRequest{placed[0].file_id, std::nullopt}));
    ASSERT_TRUE(held->enqueue_mutation(store::MoveRequest{placed[1].folder_id, space_id_, "F1 moved", std::nullopt}));
    held->mutable_state().failed_mutations.push_back(store::FailedMutationRecord{
        .mutation_id = "given-up", .mutation = store::MoveRequest{placed[2].file_id, space_id_, "y.txt", std::nullopt}});
    held->erase_item(placed[3].folder_id);
  }
  // While the watcher holds changes, nothing comes back yet.
  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_EQ(downloads(), cases.size());

  EXPECT_TRUE(pass()) << "the queued changes are still on their way: a later pass is owed";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fs::exists(local(fmt::format("Docs/F{}/x.txt", i))), !cases[i].stays_away) << cases[i].why;
  }
  EXPECT_EQ(read(local("Docs/F4/x.txt")), "file 4");
  EXPECT_EQ(downloads(), cases.size() + 1);
}

// The item ids are stable: a colleague's rename or folder move arrives as
// a rename of the local files, never as a download beside a stale copy
// (which the next discovery would upload again). A file edited here before
// the move came keeps its edit where it is, and the server's bytes come
// down at the new path.
TEST_F(MirrorPassTest, AColleaguesMoveArrivesAsALocalRename) {
  const auto old_folder = drive().create_folder(space_id_, "Old").value();
  const auto x = drive().put_file(old_folder.item_id, "x.txt", "ex").value();
  const std::string a = put("a.txt", "alpha");
  const std::string e = put("e.txt", "echo");
  pass();
  ASSERT_EQ(downloads(), 3u);
  write(local("Docs/e.txt"), "echo, edited here");
  ASSERT_TRUE(drive().move_item(a, "", "b.txt", ""));
  ASSERT_TRUE(drive().move_item(old_folder.item_id, "", "New", ""));
  ASSERT_TRUE(drive().move_item(e, "", "f.txt", ""));
  pass();
  EXPECT_EQ(read(local("Docs/b.txt")), "alpha");
  EXPECT_EQ(read(local("Docs/New/x.txt")), "ex");
  EXPECT_FALSE(fs::exists(local("Docs/a.txt")));
  EXPECT_FALSE(fs::exists(local("Docs/Old"))) << "the emptied folder went with its files";
  EXPECT_EQ(read(local("Docs/f.txt")), "echo");
  EXPECT_EQ(read(local("Docs/e.txt")), "echo, edited here");
  EXPECT_EQ(downloads(), 4u) << "only the file edited here came down again";
  const auto manifest = saved_manifest();
  EXPECT_EQ(manifest.count("Docs/a.txt"), 0u);
  EXPECT_EQ(manifest.at("Docs/b.txt"), revision(a));
  EXPECT_EQ(manifest.at("Docs/New/x.txt"), x.revision_id);
  EXPECT_EQ(manifest.count("Docs/Old/x.txt"), 0u);
}

// A colleague renames a synced file, and the pass's rename of it here
// fails once: the file stays, and so does its entry, for the next pass to
// rename it after the item. Its entry dropped, the file held the bytes of
// a revision the server has elsewhere now, and went for the item to come
// down again under its new name.
TEST_F(MirrorPassTest, AFileWhoseRenameAfterAColleaguesFailsIsRenamedByTheNextPass) {
  const std::string a = put("a.txt", "alpha");
  pass();
  ASSERT_EQ(downloads(), 1u);
  ASSERT_TRUE(drive().move_item(a, "", "b.txt", ""));
  files_.fail_call(FsCall::kRename, 1, EIO);
  EXPECT_TRUE(pass()) << "a later pass is owed";
  EXPECT_EQ(read(local("Docs/a.txt")), "alpha");
  EXPECT_EQ(saved_manifest().count("Docs/a.txt"), 1u);
  pass();
  EXPECT_EQ(read(local("Docs/b.txt")), "alpha");
  EXPECT_FALSE(fs::exists(local("Docs/a.txt")));
  EXPECT_EQ(downloads(), 1u) << "renamed here, not brought down again";
  EXPECT_EQ(saved_manifest().at("Docs/b.txt"), revision(a));
}

// A colleague renames a synced file as the user renames it here, just when
// the pass, having found it unchanged at its old name, renames it after the
// colleague's: the file is gone from there by then. The user's rename, on
// its way, finds the item by the revision noted for the old name, and the
// entry follows the item, as for a file found gone before the pass came to
// it; nothing comes down. Forgotten with the old name, the user's rename
// went up as a new file beside the colleague's.
TEST_F(MirrorPassTest, AFileTheUserRenamesAsThePassFollowsAColleaguesRenameWaitsForTheUsersRename) {
  const std::string id = put("s.txt", "synced");
  pass();
  const std::string synced = revision(id);
  ASSERT_TRUE(drive().move_item(id, "", "theirs.txt", ""));
  bool renamed = false;
  files_.before_rename([&](const fs::path& from, const fs::path&) {
    if (from != local("Docs/s.txt") || std::exchange(renamed, true)) return;
    fs::rename(local("Docs/s.txt"), local("Docs/mine.txt"));
  });
  EXPECT_TRUE(pass_with_changes_on_their_way());
  files_.before_rename({});
  ASSERT_TRUE(renamed);
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("mine.txt"));
  EXPECT_EQ(downloads(), 1u);
  const auto gone = mirror_.gone_before_server_moves->get();
  ASSERT_TRUE(gone.contains("Docs/s.txt"));
  EXPECT_EQ(gone.at("Docs/s.txt"), synced);
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/theirs.txt", synced}}));
}

// A colleague moves a file away and another onto the name it freed: each
// local file follows its own item, whichever of the two the pass comes to
// first, and nothing is downloaded or kept as a conflicted copy.
TEST_F(MirrorPassTest, AFileMovedOntoANameAnotherMoveFreedArrivesAsRenames) {
  const std::string p1 = put("p1.txt", "one");
  const std::string p2 = put("p2.txt", "two");
  const std::string q1 = put("q1.txt", "three");
  const std::string q2 = put("q2.txt", "four");
  pass();
  ASSERT_EQ(downloads(), 4u);
  ASSERT_TRUE(drive().move_item(p1, "", "p9.txt", ""));
  ASSERT_TRUE(drive().move_item(p2, "", "p1.txt", ""));
  ASSERT_TRUE(drive().move_item(q2, "", "q9.txt", ""));
  ASSERT_TRUE(drive().move_item(q1, "", "q2.txt", ""));
  pass();
  EXPECT_EQ(read(local("Docs/p9.txt")), "one");
  EXPECT_EQ(read(local("Docs/p1.txt")), "two");
  EXPECT_EQ(read(local("Docs/q9.txt")), "four");
  EXPECT_EQ(read(local("Docs/q2.txt")), "three");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(local("Docs"))) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p1.txt", "p9.txt", "q2.txt", "q9.txt"}));
  EXPECT_EQ(downloads(), 4u);
}

// A colleague deletes a file and moves another onto its name: the deleted
// file, unedited here, gives way to the moved one, which arrives as a
// rename. Neither is kept as a conflicted copy nor sent up again.
TEST_F(MirrorPassTest, AFileMovedOntoTheNameOfADeletedOneReplacesItAsARename) {
  const std::string gone = put("a.txt", "alpha");
  const std::string moved = put("b.txt", "beta");
  pass();
  ASSERT_EQ(downloads(), 2u);
  ASSERT_TRUE(drive().delete_item(gone, ""));
  ASSERT_TRUE(drive().move_item(moved, "", "a.txt", ""));
  pass();
  pass();
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("a.txt"));
  EXPECT_EQ(read(local("Docs/a.txt")), "beta");
  EXPECT_EQ(downloads(), 2u);
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/a.txt", revision(moved)}}));
  EXPECT_TRUE(engine_->lock()->state().pending_mutations.empty());
  EXPECT_TRUE(load_conflicts(base::posix_file_system(), mirror_.data_dir).empty());
}

// As above, with the moved file edited here at its old name: its revision
// comes down over the deleted one's file, and the edit stays where it is
// (to go up as a new file). The deleted file's bytes never go up as the
// moved item's next revision.
TEST_F(MirrorPassTest, AFileMovedOntoTheNameOfADeletedOneAndEditedHereComesDownOverIt) {
  const std::string gone = put("a.txt", "alpha");
  const std::string moved = put("b.txt", "beta");
  pass();
  ASSERT_EQ(downloads(), 2u);
  write(local("Docs/b.txt"), "beta, edited here");
  ASSERT_TRUE(drive().delete_item(gone, ""));
  ASSERT_TRUE(drive().move_item(moved, "", "a.txt", ""));
  pass();
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(read(local("Docs/a.txt")), "beta");
  EXPECT_EQ(read(local("Docs/b.txt")), "beta, edited here");
  EXPECT_EQ(downloads(), 3u);
  EXPECT_TRUE(engine_->lock()->state().pending_mutations.empty());
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/a.txt", revision(moved)}}));
}

// Moved and edited on the server before this client pulled: the old file
// cannot be followed by its revision. It holds what was synced, so it goes
// (else it would go up again as a new file); an edited one stays.
TEST_F(MirrorPassTest, AFileTheServerMovedAndEditedLeavesNoStaleCopy) {
  const std::string a = put("a.txt", "alpha");
  const std::string e = put("e.txt", "echo");
  pass();
  write(local("Docs/e.txt"), "echo, edited here");
  for (const std::string& id : {a, e}) {
    const auto item = drive().get_item(id).value();
    ASSERT_TRUE(drive().move_item(id, "", "moved-" + item.name, ""));
    ASSERT_TRUE(drive().put_file(space_id_, "moved-" + item.name, "edited on the server"));
  }
  pass();
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("e.txt", "moved-a.txt", "moved-e.txt"));
  EXPECT_EQ(read(local("Docs/e.txt")), "echo, edited here");
  EXPECT_EQ(read(local("Docs/moved-a.txt")), "edited on the server");
  const auto manifest = saved_manifest();
  EXPECT_EQ(manifest.count("Docs/a.txt") + manifest.count("Docs/e.txt"), 0u);
}

// A rename the user made and the server took: the file at the new path
// holds the bytes recorded under the old one, so it is recorded where it
// is, without asking the server, and the old entry goes.
TEST_F(MirrorPassTest, AMoveOfTheUsersThatTheServerTookIsRecordedWhereItIs) {
  const std::string a = put("a.txt", "alpha");
  pass();
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  ASSERT_TRUE(drive().move_item(a, "", "b.txt", ""));
  requests().clear();
  pass();
  EXPECT_EQ(requests().count(SyncMethod::kGetItem), 0u);
  EXPECT_EQ(requests().count(SyncMethod::kDownloadRevision), 0u);
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/b.txt", revision(a)}}));
}

// Renamed and edited by the user, the rename taken by the server first:
// the edit is the item's next revision, never a conflict with the server's
// older bytes of the same item.
TEST_F(MirrorPassTest, AMovedAndEditedFileGoesUpAsTheItemsNextRevision) {
  const std::string a = put("a.txt", "alpha");
  pass();
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  write(local("Docs/b.txt"), "alpha, edited after the rename");
  ASSERT_TRUE(drive().move_item(a, "", "b.txt", ""));
  pass();
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("b.txt"));
  EXPECT_EQ(read(local("Docs/b.txt")), "alpha, edited after the rename");
  auto held = engine_->lock();
  ASSERT_EQ(held->state().pending_mutations.size(), 1u);
  const auto* upload = std::get_if<store::QueuedUpload>(&held->state().pending_mutations[0].mutation);
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->upload.item_id, a);
  EXPECT_EQ(upload->upload.expected_base_revision, revision(a));
}

// A colleague moves a file onto a name the user just gave another file
// here (or put another there with a folder's move), that rename still with
// the watcher, the item's own file unedited at its old name: the file
// here is the other one. Its bytes never go up as the moved item's next
// revision; the item waits at its old name for the user's change.
TEST_F(MirrorPassTest, AnotherFileTheUserMovedOntoAMovedItemsNameIsNotItsRevision) {
  const std::string a = put("a.txt", "alpha");
  const std::string c = put("c.txt", "charlie");
  pass();
  write(local("Docs/c.txt"), "charlie, edited here");
  fs::rename(local("Docs/c.txt"), local("Docs/b.txt"));
  ASSERT_TRUE(drive().move_item(a, "", "b.txt", ""));
  EXPECT_TRUE(pass_with_changes_on_their_way());
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(read(local("Docs/a.txt")), "alpha");
  EXPECT_EQ(read(local("Docs/b.txt")), "charlie, edited here");
  EXPECT_THAT(engine_->lock()->state().pending_mutations, IsEmpty()) << "nothing goes up as the item's revision";
  EXPECT_EQ(saved_manifest(),
            (std::map<std::string, std::string>{{"Docs/a.txt", revision(a)}, {"Docs/c.txt", revision(c)}}));
}

TEST_F(MirrorPassTest, ALocalFileWithoutAManifestEntryIsKeptWhenItDiffers) {
  put("plan.md", "server plan");
  write(local("Docs/plan.md"), "my own plan");
  pass();
  EXPECT_EQ(read(local("Docs/plan.md")), "server plan");
  EXPECT_EQ(read(local("Docs/plan (conflicted 2024-05-01).md")), "my own plan");
}

// The session ends just as a file is put in place. A client that stops
// still records it, so that its next run takes the file for the server's
// revision rather than for an edit of the one before; one whose local
// state was reset meanwhile (a sign-out, another account) records nothing
// in the state that took the old one's place.
TEST_F(MirrorPassTest, AFilePlacedAsTheSessionEndsIsRecordedUnlessTheLocalStateWasReset) {
  struct Case {
    std::string name;
    bool reset;
  };
  mirror_.engine->set(*engine_);
  for (const Case& c : {Case{"stopped.txt", false}, Case{"reset.txt", true}}) {
    SCOPED_TRACE(c.name);
    put(c.name, "bytes of " + c.name);
    const fs::path target = local("Docs/" + c.name);
    files_.after_rename([&, done = false](const fs::path&, const fs::path& to) mutable {
      if (done || to != target) return;
      done = true;
      advance_session_generation(mirror_);
      if (!c.reset) return;
      mirror_.engine->set(std::nullopt);
      mirror_.manifest->set(SyncManifest{});
    });
    pass();
    files_.after_rename({});
    EXPECT_EQ(read(target), "bytes of " + c.name);
    EXPECT_EQ(mirror_.manifest->get().entries.contains("Docs/" + c.name), !c.reset);
    EXPECT_EQ(saved_manifest().contains("Docs/" + c.name), !c.reset);
  }
}

// A pass killed after its writes but before its bookkeeping, or whose flush
// failed: the files are there without entries. The next pass finds them to
// be the server's and records them without a download or a copy.
TEST_F(MirrorPassTest, FilesWithoutDurableEntriesAreRecordedByHashNotDownloadedAgain) {
  const std::string id = put("data.csv", "1,2,3");
  files_.fail_call(FsCall::kSyncFileSystem, 1, EIO);
  pass();
  EXPECT_EQ(read(local("Docs/data.csv")), "1,2,3");
  EXPECT_THAT(saved_manifest(), IsEmpty());
  EXPECT_EQ(downloads(), 1u);

  pass();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/data.csv", revision(id)}}));
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("data.csv"));
  EXPECT_THAT(load_conflicts(base::posix_file_system(), mirror_.data_dir), IsEmpty());
}

TEST_F(MirrorPassTest, AFileThatCannotBeCheckedOrMovedAsideIsNeverOverwritten) {
  put("notes.txt", "v1");
  pass();
  write(local("Docs/notes.txt"), "edited");
  put("notes.txt", "v2");
  struct Case {
    const char* name;
    FsCall call;
  };
  for (const Case& c : {Case{"the check cannot read it", FsCall::kRead},
                        Case{"the file cannot be moved aside", FsCall::kRename}}) {
    SCOPED_TRACE(c.name);
    files_.fail_call(c.call, 1, EIO);
    pass();
    EXPECT_EQ(read(local("Docs/notes.txt")), "edited");
    EXPECT_THAT(names_in(local("Docs")), ElementsAre("notes.txt"));
  }
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error notes.txt"));
  pass();
  EXPECT_EQ(read(local("Docs/notes.txt")), "v2");
  EXPECT_EQ(read(local("Docs/notes (conflicted 2024-05-01).txt")), "edited");
}

TEST_F(MirrorPassTest, AFileWhoseNameIsAsLongAsTheSystemAllowsArrives) {
  const std::string name = std::string(251, 'n') + ".txt";  // 255 bytes
  const std::string id = put(name, "a long name");
  pass();
  EXPECT_EQ(read(local("Docs/" + name)), "a long name");
  EXPECT_EQ(saved_manifest().at("Docs/" + name), revision(id));
  EXPECT_THAT(names_in(local("Docs")), ElementsAre(name)) << "no temporary file left beside it";
}

TEST_F(MirrorPassTest, AFailingDownloadIsReportedOncePerPathUntilAWriteSucceeds) {
  put("big.bin", "bytes");
  faults().fail_next(SyncMethod::kDownloadRevision, grpc::StatusCode::UNAVAILABLE, "down", 3);
  pass();
  pass();
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error big.bin"));
  EXPECT_FALSE(fs::exists(local("Docs/big.bin")));
  EXPECT_THAT(names_in(local("Docs")), IsEmpty());
  pass();  // the third failure
  pass();
  EXPECT_EQ(read(local("Docs/big.bin")), "bytes");
  put("big.bin", "more bytes");
  faults().fail_next(SyncMethod::kDownloadRevision, grpc::StatusCode::UNAVAILABLE, "down again");
  pass();
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error big.bin", "sync_error big.bin"));
}

// A server that streams empty chunks for ever does not keep a download
// alive: only content counts against the calls' idle limit, so the
// download fails (reported, tried again next pass) and the pass ends.
TEST_F(MirrorPassTest, EmptyChunksForEverEndTheDownloadAtTheIdleLimit) {
  put("slow.bin", "never sent");
  const auto items = pulled();
  engine_->lock()->client().set_idle_limit(std::chrono::seconds(1));
  sync_pb::v1::DownloadRevisionChunk empty;
  std::vector<const google::protobuf::Message*> empties(600, &empty);  // a minute of them
  faults().trickle(SyncMethod::kDownloadRevision, empties, std::chrono::milliseconds(100));
  auto running = std::async(std::launch::async, [&] { pass(items); });
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the pass did not wait on";
  running.get();
  EXPECT_FALSE(fs::exists(local("Docs/slow.bin")));
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error slow.bin"));
  engine_->lock()->client().set_idle_limit(protocol::kDefaultCallIdleLimit);
  pass();
  EXPECT_EQ(read(local("Docs/slow.bin")), "never sent");
}

// Files download side by side: one download the server holds up keeps
// none of the others waiting, and the session's end cancels it and leaves
// no part of it in the folder.
TEST_F(MirrorPassTest, DownloadsRunSideBySideAndTheSessionsEndCancelsTheRest) {
  constexpr size_t kFiles = 3 * 2 * kMirrorDownloadLanes;  // more than the lanes take at once
  std::vector<std::string> names;
  for (size_t i = 0; i < kFiles; ++i) {
    names.push_back(fmt::format("f{:02}.txt", i));
    put(names.back(), "content of " + names.back());
  }
  const auto items = pulled();
  faults().stall_after(SyncMethod::kDownloadRevision, 0);  // the first one to arrive
  auto running = std::async(std::launch::async, [&] { pass(items); });
  const auto placed = [&] {
    size_t count = 0;
    for (const std::string& name : names) count += fs::exists(local("Docs/" + name)) ? 1 : 0;
    return count;
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (placed() < kFiles - 1 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(placed(), kFiles - 1) << "the other files wait for the held-up download";
  EXPECT_EQ(downloads(), kFiles);

  advance_session_generation(mirror_);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  running.get();
  EXPECT_EQ(placed(), kFiles - 1);
  EXPECT_EQ(names_in(local("Docs")).size(), kFiles - 1) << "no temporary file stays";
  EXPECT_THAT(activity_kinds(), IsEmpty()) << "a download the session's end cancelled is no failure";
}

// The pass hands many downloads over at once; only those a lane has
// started are shown as transfers, and the session's end leaves none shown.
TEST_F(MirrorPassTest, OnlyDownloadsALaneHasStartedAreShownAsTransfers) {
  constexpr size_t kFiles = 3 * kMirrorDownloadLanes;
  for (size_t i = 0; i < kFiles; ++i) put(fmt::format("g{:02}.txt", i), fmt::format("content {}", i));
  const auto items = pulled();
  faults().stall_after(SyncMethod::kDownloadRevision, 0, kMirrorDownloadLanes);  // every lane held up
  auto running = std::async(std::launch::async, [&] { pass(items); });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (downloads() < kMirrorDownloadLanes && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(downloads(), kMirrorDownloadLanes);
  const auto shown = mirror_.transfers->snapshot();
  EXPECT_EQ(shown.size(), kMirrorDownloadLanes) << "the downloads still waiting for a lane are not shown";
  for (const auto& [id, transfer] : shown) {
    EXPECT_EQ(transfer.direction, engine::TransferDirection::Download);
    EXPECT_THAT(transfer.name, ::testing::StartsWith("g"));
  }

  advance_session_generation(mirror_);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  running.get();
  EXPECT_THAT(mirror_.transfers->snapshot(), IsEmpty());
  EXPECT_EQ(downloads(), kMirrorDownloadLanes) << "what waited for a lane was never asked for";
  EXPECT_THAT(names_in(local("Docs")), IsEmpty());
}

// Under a download limit the bytes are paced as they arrive (not after the
// file), the running download shows how far it got, and the session's end
// cuts a paced wait short: nothing of the download stays.
TEST_F(MirrorPassTest, ADownloadUnderALimitIsPacedAsItsBytesArriveAndTheSessionsEndEndsItsWait) {
  put("big.bin", std::string(1'000'000, 'x'));
  const auto items = pulled();
  engine_->lock()->mutable_state().items = items;
  // 100 kB/s: ten seconds for the file; the clock does not move by itself.
  auto running = std::async(std::launch::async, [&] { apply_server_changes(mirror_, *engine_, root_, 100'000); });
  ASSERT_TRUE(clock_.await_blocked(1));
  const auto shown = mirror_.transfers->snapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.begin()->second.name, "big.bin");
  EXPECT_EQ(shown.begin()->second.total_bytes, 1'000'000u);
  EXPECT_GT(shown.begin()->second.done_bytes, 0u);
  EXPECT_LT(shown.begin()->second.done_bytes, 1'000'000u) << "the bytes wait for the limit as they arrive";

  advance_session_generation(mirror_);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the paced wait outlasts the session";
  running.get();
  EXPECT_THAT(names_in(local("Docs")), IsEmpty());
  EXPECT_THAT(mirror_.transfers->snapshot(), IsEmpty());
  EXPECT_THAT(activity_kinds(), IsEmpty());
}

TEST_F(MirrorPassTest, FilesTheServerDeletedGoOnlyWhenNothingOfTheUsersGoesWithThem) {
  const std::string synced = put("synced.txt", "s");
  const std::string edited = put("edited.txt", "e");
  const std::string folder_like = put("was-a-file", "f");
  pass();
  write(local("Docs/edited.txt"), "e, edited");
  fs::remove(local("Docs/was-a-file"));
  write(local("Docs/was-a-file/inside.txt"), "keep me");
  for (const std::string& id : {synced, edited, folder_like}) ASSERT_TRUE(drive().delete_item(id, ""));
  pass();
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("edited.txt", "was-a-file"));
  EXPECT_EQ(read(local("Docs/edited.txt")), "e, edited");
  EXPECT_EQ(read(local("Docs/was-a-file/inside.txt")), "keep me");
  // No file's entry is left; Docs, empty on the server now, is recorded as a folder here and there.
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs", revision(space_id_)}}));
  const auto engine = engine_->lock();
  for (const std::string& id : {synced, edited, folder_like}) EXPECT_FALSE(engine->state().items.contains(id));
}

// A file the user only moved with its folder, the folder's move waiting in
// the queue, goes where the move took it when a colleague deleted its item;
// one edited here stays, to go up as a new file. The folder stays for its
// move, and what the colleague left in it stays as it is.
TEST_F(MirrorPassTest, AFileAColleagueDeletedGoesFromTheFolderTheUserMovedItIn) {
  const auto folder = drive().create_folder(space_id_, "D0").value();
  const std::string kept = drive().put_file(folder.item_id, "kept.txt", "k").value().item_id;
  const std::string moved = drive().put_file(folder.item_id, "moved.txt", "m").value().item_id;
  const std::string edited = drive().put_file(folder.item_id, "edited.txt", "e").value().item_id;
  pass();
  ASSERT_EQ(read(local("Docs/D0/moved.txt")), "m");
  fs::rename(local("Docs/D0"), local("Docs/D14"));
  write(local("Docs/D14/edited.txt"), "e, edited");
  ASSERT_TRUE(engine_->lock()->enqueue_mutation(store::MoveRequest{folder.item_id, space_id_, "D14", std::nullopt}));
  for (const std::string& id : {moved, edited}) ASSERT_TRUE(drive().delete_item(id, ""));
  pass();
  EXPECT_THAT(names_in(local("Docs/D14")), ElementsAre("edited.txt", "kept.txt"));
  EXPECT_EQ(read(local("Docs/D14/edited.txt")), "e, edited");
  EXPECT_FALSE(saved_manifest().contains("Docs/D0/moved.txt"));
  EXPECT_FALSE(saved_manifest().contains("Docs/D0/edited.txt"));
  EXPECT_TRUE(saved_manifest().contains("Docs/D0/kept.txt"));
  EXPECT_TRUE(engine_->lock()->state().items.contains(kept));
}

TEST_F(MirrorPassTest, EmptyServerFoldersAreMadeHereOnceAndGoWhenTheServerDeletesThem) {
  const std::string kept = put("kept.txt", "k");
  const auto empty = drive().create_folder(space_id_, "Empty").value();
  ASSERT_TRUE(drive().create_folder(empty.item_id, "Deeper"));
  const auto other = drive().create_folder(space_id_, "Other").value();
  pass();
  EXPECT_TRUE(fs::is_directory(local("Docs/Empty/Deeper")));
  EXPECT_TRUE(fs::is_directory(local("Docs/Other")));
  EXPECT_EQ(saved_manifest().count("Docs/Empty/Deeper"), 1u);

  // The user removed one: it is not made again (the delete goes up).
  fs::remove(local("Docs/Other"));
  pass();
  EXPECT_FALSE(fs::exists(local("Docs/Other")));

  // Deleted on the server: an empty one goes, deepest first; one that holds
  // something of the user's stays.
  write(local("Docs/Other/mine.txt"), "mine");
  ASSERT_TRUE(drive().delete_item(empty.item_id, ""));
  ASSERT_TRUE(drive().delete_item(other.item_id, ""));
  pass();
  EXPECT_FALSE(fs::exists(local("Docs/Empty")));
  EXPECT_EQ(read(local("Docs/Other/mine.txt")), "mine");
  EXPECT_EQ(read(local("Docs/kept.txt")), "k");
  EXPECT_EQ(saved_manifest(), (std::map<std::string, std::string>{{"Docs/kept.txt", revision(kept)}}));
}

// A folder the server deleted, kept here for a file of the user's in it,
// is noted as one the server deleted (a rename of the user's in it is then
// never taken for one in a folder a colleague moved), until it is gone
// here or the server has a folder there again.
TEST_F(MirrorPassTest, AFolderTheServerDeletedKeptForAFileOfTheUsersIsNotedWhileItStays) {
  const auto other = drive().create_folder(space_id_, "Other").value();
  const auto again = drive().create_folder(space_id_, "Again").value();
  pass();
  write(local("Docs/Other/mine.txt"), "mine");
  write(local("Docs/Again/mine.txt"), "mine");
  ASSERT_TRUE(drive().delete_item(other.item_id, ""));
  ASSERT_TRUE(drive().delete_item(again.item_id, ""));
  pass();
  EXPECT_EQ(mirror_.deleted_folders_kept->get(), (std::set<std::string>{"Docs/Again", "Docs/Other"}));

  fs::remove_all(local("Docs/Other"));
  ASSERT_TRUE(drive().create_folder(space_id_, "Again"));
  pass();
  EXPECT_THAT(mirror_.deleted_folders_kept->get(), IsEmpty());
}

// An empty folder a colleague renamed or moved is at its new path and no
// longer at its old one; one the server holds nothing at any more (gone
// from the item map without a tombstone, as after a re-listing) goes too
// when empty, and stays when it holds something of the user's. Their
// entries go either way.
TEST_F(MirrorPassTest, AnEmptyFolderAColleagueMovedOrRemovedIsNotLeftBehind) {
  const std::string kept = put("kept.txt", "k");
  const auto renamed = drive().create_folder(space_id_, "Renamed").value();
  const auto holder = drive().create_folder(space_id_, "Holder").value();
  ASSERT_TRUE(drive().put_file(holder.item_id, "h.txt", "h"));
  const auto moved = drive().create_folder(space_id_, "Moved").value();
  const auto gone = drive().create_folder(space_id_, "Gone").value();
  const auto used = drive().create_folder(space_id_, "Used").value();
  pass();
  for (const char* key : {"Docs/Renamed", "Docs/Moved", "Docs/Gone", "Docs/Used"}) {
    ASSERT_TRUE(fs::is_directory(local(key))) << key;
    ASSERT_EQ(saved_manifest().count(key), 1u) << key;
  }

  ASSERT_TRUE(drive().move_item(renamed.item_id, "", "Renamed2", ""));
  ASSERT_TRUE(drive().move_item(moved.item_id, holder.item_id, "Moved", ""));
  write(local("Docs/Used/mine.txt"), "mine");
  auto items = pulled();
  items.erase(gone.item_id);
  items.erase(used.item_id);
  pass(items);

  EXPECT_TRUE(fs::is_directory(local("Docs/Renamed2")));
  EXPECT_TRUE(fs::is_directory(local("Docs/Holder/Moved")));
  EXPECT_FALSE(fs::exists(local("Docs/Renamed")));
  EXPECT_FALSE(fs::exists(local("Docs/Moved")));
  EXPECT_FALSE(fs::exists(local("Docs/Gone")));
  EXPECT_EQ(read(local("Docs/Used/mine.txt")), "mine");
  EXPECT_EQ(read(local("Docs/kept.txt")), "k");
  const auto manifest = saved_manifest();
  for (const char* key : {"Docs/Renamed", "Docs/Moved", "Docs/Gone", "Docs/Used"}) {
    EXPECT_EQ(manifest.count(key), 0u) << key;
  }
  EXPECT_EQ(manifest.count("Docs/Renamed2"), 1u);
  EXPECT_EQ(manifest.count("Docs/Holder/Moved"), 1u);
}

// The user took the last file out of a folder a colleague has just moved
// elsewhere, and the server took the file's delete: the folder, empty here
// and at nobody's path on the server any more, goes, while the colleague's
// folder comes at its new path. One the server still has where it is stays.
TEST_F(MirrorPassTest, AFolderTheUserEmptiedWhileAColleagueMovedItIsNotLeftBehind) {
  const auto moved = drive().create_folder(space_id_, "Moved").value();
  const auto moved_file = drive().put_file(moved.item_id, "m.txt", "m").value();
  const auto stays = drive().create_folder(space_id_, "Stays").value();
  const auto stays_file = drive().put_file(stays.item_id, "s.txt", "s").value();
  const auto holder = drive().create_folder(space_id_, "Holder").value();
  pass();
  ASSERT_EQ(read(local("Docs/Moved/m.txt")), "m");
  ASSERT_EQ(read(local("Docs/Stays/s.txt")), "s");

  fs::remove(local("Docs/Moved/m.txt"));
  fs::remove(local("Docs/Stays/s.txt"));
  ASSERT_TRUE(drive().move_item(moved.item_id, holder.item_id, "Elsewhere", ""));
  ASSERT_TRUE(drive().delete_item(moved_file.item_id, ""));
  ASSERT_TRUE(drive().delete_item(stays_file.item_id, ""));
  pass();

  EXPECT_FALSE(fs::exists(local("Docs/Moved")));
  EXPECT_TRUE(fs::is_directory(local("Docs/Holder/Elsewhere")));
  EXPECT_TRUE(fs::is_directory(local("Docs/Stays")));
  const auto manifest = saved_manifest();
  EXPECT_EQ(manifest.count("Docs/Moved/m.txt"), 0u);
  EXPECT_EQ(manifest.count("Docs/Holder/Elsewhere"), 1u);
  EXPECT_EQ(manifest.count("Docs/Stays"), 1u);
}

// A folder a colleague emptied and then moved, both seen in one pass: what
// was in it goes, the folder is at its new path only, not left behind empty
// at its old one (it was never recorded as an empty folder here, its files
// or folders having stood in it). One the user put something in stays.
TEST_F(MirrorPassTest, AFolderAColleagueEmptiedAndMovedIsNotLeftBehind) {
  struct Case {
    const char* name;
    bool deep;  // what the colleague took out is a folder with a file, else a file
    bool mine;  // the user put a file of its own in the folder meanwhile
  };
  for (const Case& c : {Case{"Deep", true, false}, Case{"Flat", false, false}, Case{"Mine", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name(c.name);
    const auto top = drive().create_folder(space_id_, name).value();
    std::string inner;
    if (c.deep) {
      const auto sub = drive().create_folder(top.item_id, "Sub").value();
      ASSERT_TRUE(drive().put_file(sub.item_id, "s.txt", "s"));
      inner = sub.item_id;
    } else {
      inner = drive().put_file(top.item_id, "t.txt", "t").value().item_id;
    }
    pass();
    ASSERT_TRUE(fs::is_directory(local("Docs/" + name)));
    if (c.mine) write(local("Docs/" + name + "/mine.txt"), "mine");

    ASSERT_TRUE(drive().delete_item(inner, ""));
    ASSERT_TRUE(drive().move_item(top.item_id, "", name + "2", ""));
    pass();
    EXPECT_TRUE(fs::is_directory(local("Docs/" + name + "2")));
    if (c.mine) {
      EXPECT_EQ(read(local("Docs/" + name + "/mine.txt")), "mine");
    } else {
      EXPECT_FALSE(fs::exists(local("Docs/" + name)));
    }
    EXPECT_EQ(saved_manifest().count("Docs/" + name + "2"), 1u);
  }
}

// A colleague makes an empty folder in a folder the user has just moved
// away: it is not made while the move is on its way, which would bring the
// moved folder back at its old path; once nothing of the user's is on its
// way, it comes.
TEST_F(MirrorPassTest, AnEmptyFolderInAFolderTheUserMovedAwayWaitsForTheMove) {
  const auto top = drive().create_folder(space_id_, "Top").value();
  ASSERT_TRUE(drive().put_file(top.item_id, "t.txt", "t"));
  pass();
  ASSERT_EQ(read(local("Docs/Top/t.txt")), "t");
  fs::rename(local("Docs/Top"), local("Docs/Moved"));
  ASSERT_TRUE(drive().create_folder(top.item_id, "New"));
  EXPECT_TRUE(pass_with_changes_on_their_way()) << "a later pass is owed";
  EXPECT_FALSE(fs::exists(local("Docs/Top")));
  EXPECT_EQ(read(local("Docs/Moved/t.txt")), "t");
  EXPECT_EQ(saved_manifest().count("Docs/Top/New"), 0u);

  // Nothing on its way (the server, say, refused the move): it is made.
  pass();
  EXPECT_TRUE(fs::is_directory(local("Docs/Top/New")));
}

// The same before the watcher has told of the move: the folder that holds
// the new one was here in step (its folders and files recorded), so that
// it is the user's to move or remove. When the user's change never comes,
// the files in it come down again, and the new folder with them.
TEST_F(MirrorPassTest, AnEmptyFolderInAFolderThatWasHereWaitsBeforeTheWatcherSpeaks) {
  const auto top = drive().create_folder(space_id_, "Top").value();
  const auto sub = drive().create_folder(top.item_id, "Sub").value();
  ASSERT_TRUE(drive().put_file(sub.item_id, "s.txt", "s"));
  pass();
  ASSERT_EQ(read(local("Docs/Top/Sub/s.txt")), "s");
  fs::rename(local("Docs/Top"), local("Docs/Moved"));
  ASSERT_TRUE(drive().move_item(sub.item_id, "", "Sub2", ""));
  ASSERT_TRUE(drive().create_folder(top.item_id, "New"));
  EXPECT_TRUE(pass());
  EXPECT_FALSE(fs::exists(local("Docs/Top")));
  EXPECT_EQ(read(local("Docs/Moved/Sub/s.txt")), "s");

  for (int again = 0; again < 3 && !fs::exists(local("Docs/Top/New")); ++again) pass();
  EXPECT_TRUE(fs::is_directory(local("Docs/Top/New")));
  EXPECT_EQ(read(local("Docs/Top/Sub2/s.txt")), "s");
}

// The user removes a folder of synced files, and the deletes of its files
// reach the server before the watcher tells of the folder's own removal:
// the folder, empty on the server now, is not made again while the user's
// changes are on their way, where the record of its removal would find it
// back and drop the user's delete of it. With nothing on its way (that
// record lost), it comes.
TEST_F(MirrorPassTest, AFolderTheUserRemovedIsNotMadeAgainWhenTheDeletesOfItsFilesCameFirst) {
  const auto sub = drive().create_folder(space_id_, "Sub").value();
  const std::string x = drive().put_file(sub.item_id, "x.txt", "x").value().item_id;
  const std::string y = drive().put_file(sub.item_id, "y.txt", "y").value().item_id;
  pass();
  ASSERT_EQ(read(local("Docs/Sub/y.txt")), "y");
  fs::remove_all(local("Docs/Sub"));
  for (const std::string& id : {x, y}) ASSERT_TRUE(drive().delete_item(id, ""));
  EXPECT_TRUE(pass_with_changes_on_their_way()) << "a later pass is owed";
  EXPECT_FALSE(fs::exists(local("Docs/Sub")));
  EXPECT_EQ(saved_manifest().count("Docs/Sub"), 0u);

  pass();
  EXPECT_TRUE(fs::is_directory(local("Docs/Sub")));
  EXPECT_EQ(saved_manifest().count("Docs/Sub"), 1u);
}

// A folder a colleague moved, left here for a file the user added in it
// meanwhile, is noted so that the file goes where the folder went. Once
// the server has a folder at the old path again (made anew for the user's
// file, or by a colleague), that folder moved nowhere and the note goes:
// kept, a later delete of the folder there sent the file the user keeps in
// it where the old move took the folder.
TEST_F(MirrorPassTest, AFolderLeftBehindItsMoveIsNotNotedOnceTheServerHasItsPathAgain) {
  const auto top = drive().create_folder(space_id_, "Top").value();
  ASSERT_TRUE(drive().put_file(top.item_id, "t.txt", "t"));
  pass();
  ASSERT_EQ(read(local("Docs/Top/t.txt")), "t");
  write(local("Docs/Top/mine.txt"), "mine");
  ASSERT_TRUE(drive().move_item(top.item_id, "", "Moved", ""));
  pass();
  ASSERT_EQ(read(local("Docs/Moved/t.txt")), "t");
  ASSERT_EQ(read(local("Docs/Top/mine.txt")), "mine");
  ASSERT_EQ(mirror_.folders_moved_away->lock()->count("Docs/Top"), 1u);

  const auto again = drive().create_folder(space_id_, "Top").value();
  ASSERT_TRUE(drive().put_file(again.item_id, "other.txt", "other"));
  pass();
  EXPECT_EQ(read(local("Docs/Top/other.txt")), "other");
  EXPECT_EQ(read(local("Docs/Top/mine.txt")), "mine");
  EXPECT_EQ(mirror_.folders_moved_away->lock()->count("Docs/Top"), 0u);
}

// A tombstone at the path a live item holds (the file deleted, another put
// in its place) takes nothing away.
TEST_F(MirrorPassTest, ATombstoneAtALiveItemsPathLeavesTheFile) {
  put("same.txt", "the new one");
  auto items = pulled();
  store::LocalItemState gone;
  gone.item_id = "0-deleted";  // met first, in id order
  gone.path = "Docs/same.txt";
  gone.revision_id = "r-old";
  gone.deleted = true;
  items[gone.item_id] = gone;
  pass(items);
  pass(items);
  EXPECT_EQ(read(local("Docs/same.txt")), "the new one");
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(MirrorPassTest, UnsafeServerPathsAreRefusedBeforeAnyFileIsTouched) {
  fs::create_directories(dir_.file("elsewhere"));
  fs::create_directories(local("Docs"));
  fs::create_directory_symlink(dir_.file("elsewhere"), local("Docs/Linked"));
  auto items = pulled();
  const auto unsafe = [&](std::string id, std::string path) {
    store::LocalItemState item;
    item.item_id = id;
    item.path = std::move(path);
    item.revision_id = "r-" + id;
    item.size_bytes = 1;
    items[id] = item;
  };
  unsafe("up", "Docs/../../escape.txt");
  unsafe("drive", "C:/x.txt");
  unsafe("linked", "Docs/Linked/in.txt");
  pass(items);
  // In item id order.
  EXPECT_THAT(activity_kinds(), ElementsAre("sync_error x.txt", "sync_error in.txt", "sync_error escape.txt"));
  EXPECT_FALSE(fs::exists(dir_.file("escape.txt")));
  EXPECT_TRUE(fs::is_empty(dir_.file("elsewhere")));
  EXPECT_EQ(downloads(), 0u);
}

TEST(MirrorBatchDue, ABatchGrowsWithTheManifestAndWithTheTimeItsFlushTakes) {
  struct Case {
    const char* name;
    size_t files;
    uint64_t elapsed_ms;
    size_t manifest_entries;
    uint64_t last_flush_ms;
    bool due;
  };
  const Case cases[] = {
      {"a small folder: 256 files", 256, 10, 0, 0, true},
      {"a small folder: under 256 files and 1 s", 255, 999, 0, 0, false},
      {"a small folder: 1 s", 1, 1'000, 0, 0, true},
      {"a quarter of the manifest", 2'499, 10, 10'000, 0, false},
      {"a quarter of the manifest reached", 2'500, 10, 10'000, 0, true},
      {"a millisecond per 50 entries", 10, 1'999, 100'000, 0, false},
      {"a millisecond per 50 entries reached", 10, 2'000, 100'000, 0, true},
      {"ten times a slow flush", 10, 4'999, 1'000, 500, false},
      {"ten times a slow flush reached", 10, 5'000, 1'000, 500, true},
      {"a slow flush does not hold back a full batch", 256, 10, 0, 500, true},
      {"a large manifest: under the most files a batch holds", 4'095, 10, 1'000'000, 0, false},
      {"a large manifest: the most files a batch holds", 4'096, 10, 1'000'000, 0, true},
      {"the most files a batch holds, whatever the last flush took", 4'096, 10, 1'000'000, 60'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mirror_batch_due(c.files, c.elapsed_ms, c.manifest_entries, c.last_flush_ms), c.due);
  }
}

TEST(PlacedFile, GivesBackEachTextAsItWasGiven) {
  struct Case {
    std::string item_id;
    std::string key;
    std::string revision_id;
  };
  const Case cases[] = {
      {"item-1", "Docs/a.txt", "rev-1"},
      {"", "Docs/a.txt", "rev-1"},
      {"item-1", "", "rev-1"},
      {"item-1", "Docs/a.txt", ""},
      {"", "", ""},
      {std::string(300, 'i'), "Docs/\xC3\xBC/" + std::string(300, 'k'), std::string(300, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_id + "|" + c.key + "|" + c.revision_id);
    const PlacedFile file(c.item_id, c.key, c.revision_id, base::sha256_hex(c.key), 4096);
    EXPECT_EQ(file.item_id(), c.item_id);
    EXPECT_EQ(file.key(), c.key);
    EXPECT_EQ(file.revision_id(), c.revision_id);
    EXPECT_EQ(file.sha256(), base::sha256_hex(c.key));
    EXPECT_EQ(file.size(), 4096u);
  }
}

// A flushed batch's paths stay hidden from the watcher for the quiet period
// while the next batch goes on; only the pass's end waits for it.
TEST_F(MirrorPassTest, ABatchsQuietPeriodRunsOnWhileTheNextBatchGoesOn) {
  const fs::path first = local("Docs/first.txt");
  const fs::path second = local("Docs/second.txt");
  const auto locked = [&](const fs::path& path) { return mirror_.write_locked_paths->contains(path); };
  on_clock([&] {
    const uint64_t start = clock_.steady_ms();
    {
      MirrorBatch batch(mirror_, *engine_, root_, mirror_.session_generation->load());
      batch.hide(first);
      batch.flush();
      EXPECT_EQ(clock_.steady_ms(), start);  // the flush did not wait
      EXPECT_TRUE(locked(first));
      batch.hide(second);
      batch.flush_when_due();
      EXPECT_TRUE(locked(first));
      clock_.advance(kOwnWriteQuietMs - 1);
      batch.flush_when_due();
      EXPECT_TRUE(locked(first));
      clock_.advance(1);
      batch.flush_when_due();
      EXPECT_FALSE(locked(first));
      EXPECT_TRUE(locked(second));
    }
    // The end of the pass waited out the second batch's quiet period.
    EXPECT_FALSE(locked(second));
    EXPECT_EQ(clock_.steady_ms(), start + 2 * kOwnWriteQuietMs);
    return true;
  });
}

}  // namespace
}  // namespace quenzil::app
