#include "app/src/daemon/startup_reconciliation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/src/apply/server_changes.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/daemon/queue_drain.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/data_files.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_pass.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using quenzil::testkit::FsCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The look at the folder that a mirror-mode start makes, on a real folder
// and store against the test server, with the file system counting its
// calls.
class StartupReconciliationTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    state_.app_handle_slot->set(handle_);
    work_ = drive().create_folder(space_id_, "Work").value().item_id;
  }

  DaemonSession session() {
    return make_session(handle_, state_, signed_in_, state_.session_generation->load(), {},
                        daemon_services(std::nullopt, {}));
  }

  void pull() {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }

  static std::string key(const std::string& name) { return "Docs/Work/" + name; }

  // A file in step: on the server, in the folder and in the manifest. Its id.
  std::string synced(const std::string& name, const std::string& bytes) {
    return synced_in(work_, "Docs/Work", name, bytes).item_id;
  }

  // The same in the folder `folder_key` (the item `folder_id`). Its item.
  protocol::SyncItem synced_in(const std::string& folder_id, const std::string& folder_key, const std::string& name,
                               const std::string& bytes) {
    const auto item = drive().put_file(folder_id, name, bytes);
    EXPECT_TRUE(item);
    if (!item) return {};
    write(local(folder_key + "/" + name), bytes);
    state_.manifest->lock()->record(folder_key + "/" + name, item->revision_id, base::sha256_hex(bytes));
    return *item;
  }

  // A folder in step, in the space: on the server, here and in the
  // manifest. Its id.
  std::string synced_folder(const std::string& name) {
    const auto folder = drive().create_folder(space_id_, name);
    EXPECT_TRUE(folder);
    if (!folder) return {};
    fs::create_directories(local("Docs/" + name));
    state_.manifest->lock()->record_folder("Docs/" + name, folder->revision_id);
    return folder->item_id;
  }

  ReconciliationCounts reconcile() {
    pull();
    return reconcile_local_folder(session(), *engine_);
  }

  std::vector<store::PendingMutationRecord> queue() { return engine_->lock()->state().pending_mutations; }

  // The file `name` written with `bytes` and its upload queued, as a run
  // that ended before sending it left it.
  void queued(const std::string& name, const std::string& bytes) {
    write(local(key(name)), bytes);
    auto handled = handle_local_change(state_, *engine_, local(key(name)), key(name));
    ASSERT_TRUE(handled && handled->enqueued) << name;
  }

  // The same, its upload attempted: a run killed while sending it left it.
  void queued_and_attempted(const std::string& name, const std::string& bytes) {
    queued(name, bytes);
    auto engine = engine_->lock();
    ASSERT_EQ(engine->pending_mutations().size(), 1u);
    engine->pending_mutations()[0].attempt_count = 1;
    ASSERT_TRUE(engine->persist_state());
  }

  // The queued uploads as (name, hash of the bytes queued), in queue order.
  std::vector<std::pair<std::string, std::string>> queued_uploads() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const store::PendingMutationRecord& record : queue()) {
      const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
      if (upload == nullptr) continue;
      out.emplace_back(upload->upload.name, upload->stored ? upload->stored->sha256
                                                           : base::sha256_hex(upload->bytes.text()));
    }
    return out;
  }

  // The folder Work moved to Play here and the file `renamed` in it renamed
  // to "renamed-too.txt" while the client was not running: looked at, they
  // are queued as the folder's move and then the item's, at `revision`,
  // never as an upload.
  void expect_folder_then_file_moved(const std::string& renamed, const std::string& revision) {
    EXPECT_EQ(reconcile(), (ReconciliationCounts{.moved = 2}));
    const auto queued = queue();
    ASSERT_EQ(queued.size(), 2u);
    const auto& folder_move = std::get<store::MoveRequest>(queued[0].mutation);
    EXPECT_EQ(folder_move.item_id, work_);
    EXPECT_EQ(folder_move.new_name, "Play");
    ASSERT_TRUE(std::holds_alternative<store::MoveRequest>(queued[1].mutation)) << "the renamed file went up again";
    EXPECT_EQ(std::get<store::MoveRequest>(queued[1].mutation),
              (store::MoveRequest{.item_id = renamed, .new_parent_item_id = work_, .new_name = "renamed-too.txt",
                                  .expected_revision = revision}));
    EXPECT_THAT(queued_uploads(), IsEmpty());
  }

  // A new file in Work whose upload the run that ended sent and the server
  // took, another whose upload waits, and then a colleague's move of Work
  // to `name` in the folder `parent_id`, the pull taking it before the pass
  // followed it here: both files are looked at in Work as it is here.
  void expect_uploads_looked_at_in_work_after_its_move_to(const std::string& parent_id, const std::string& name) {
    synced("stays.txt", "stays as synced");
    pull();
    queued("taken.txt", "taken before the run ended");
    {
      auto engine = engine_->lock();
      ASSERT_EQ(engine->pending_mutations().size(), 1u);
      engine->pending_mutations()[0].attempt_count = 1;
      ASSERT_TRUE(engine->persist_state());
    }
    queued("waiting.txt", "not sent yet");
    const auto taken = drive().put_file(work_, "taken.txt", "taken before the run ended");
    ASSERT_TRUE(taken);
    ASSERT_TRUE(drive().move_item(work_, parent_id, name, ""));

    EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 2}));
    EXPECT_THAT(queued_uploads(), ElementsAre(std::pair<std::string, std::string>(
                                      "waiting.txt", base::sha256_hex("not sent yet"))));
    EXPECT_EQ(queue().size(), 1u) << "the upload the server took is deleted there";
    const SyncManifest manifest = state_.manifest->get();
    ASSERT_TRUE(manifest.entries.contains(key("taken.txt")));
    EXPECT_EQ(manifest.entries.at(key("taken.txt")).revision_id, taken->revision_id);
    EXPECT_EQ(manifest.entries.size(), 2u) << "an entry where the server has the folder";
    EXPECT_TRUE(fs::exists(local(key("taken.txt"))));
    EXPECT_TRUE(fs::exists(local(key("waiting.txt"))));
  }

  // What a run that sent `name` in Work leaves when the server kept its
  // bytes as a conflicted copy (a colleague made the file, or edited it,
  // first): the bytes sent here (over synced bytes when `synced_before`),
  // the colleague's on the server and the copy of the bytes sent beside
  // them. The copy; none when the server refused.
  std::optional<protocol::SyncItem> kept_as_conflicted_copy(const std::string& name, bool synced_before) {
    if (synced_before) synced(name, "as synced");
    const std::string stem = name.substr(0, name.size() - 4);
    if (!drive().put_file(work_, name, "a colleague's bytes")) return std::nullopt;
    auto copy = drive().put_file(work_, stem + " (conflicted copy).txt", "the bytes sent");
    if (!copy) return std::nullopt;
    write(local(key(name)), "the bytes sent");
    return std::move(*copy);
  }

  // The server's `copy` of the bytes sent from `file_key` settled: still
  // under its name there, and here the bytes sent at `copy_key` alone,
  // recorded (and saved) at the copy's revision, the conflict pending at
  // `conflict_key` (where the server has the file: `file_key` unless it
  // moved), nothing going up.
  void expect_settled_as(const protocol::SyncItem& copy, const std::string& file_key, const std::string& copy_key,
                         const std::optional<std::string>& conflict_key = std::nullopt) {
    EXPECT_THAT(queued_uploads(), IsEmpty());
    const auto after = drive().get_item(copy.item_id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name, copy.name);
    EXPECT_FALSE(after->deleted);
    EXPECT_FALSE(fs::exists(local(file_key)));
    EXPECT_EQ(read(local(copy_key)), "the bytes sent");
    const SyncManifest saved = load_manifest(base::posix_file_system(), state_.data_dir);
    ASSERT_TRUE(saved.entries.contains(copy_key));
    EXPECT_EQ(saved.entries.at(copy_key).revision_id, copy.revision_id);
    EXPECT_TRUE(same_hash(base::sha256_hex("the bytes sent"), saved.entries.at(copy_key).sha256));
    EXPECT_FALSE(saved.entries.contains(file_key));
    const auto conflicts = state_.conflicts->get();
    ASSERT_FALSE(conflicts.empty());
    EXPECT_EQ(conflicts.back().path, conflict_key.value_or(file_key));
    EXPECT_EQ(conflicts.back().conflict_copy_path, copy.name);
    EXPECT_EQ(conflicts.back().status, "pending");
  }

  std::string work_;
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
};

TEST_F(StartupReconciliationTest, WhatTheUserDidWhileTheClientWasNotRunningIsQueued) {
  const std::string edited = synced("edited.txt", "as synced");
  const std::string edited_revision = drive().get_item(edited)->revision_id;
  const std::string deleted = synced("deleted.txt", "as synced");
  const std::string deleted_revision = drive().get_item(deleted)->revision_id;
  synced("moved-on.txt", "as synced");
  const std::string both = synced("both.txt", "as synced");
  synced("kept.txt", "as synced");
  // Meanwhile on the server: an edit, and a deletion.
  ASSERT_TRUE(drive().put_file(work_, "moved-on.txt", "the server's edit"));
  ASSERT_TRUE(drive().delete_item(both, ""));
  // And here.
  write(local(key("edited.txt")), "edited while the client was not running");
  fs::remove(local(key("deleted.txt")));
  fs::remove(local(key("moved-on.txt")));
  fs::remove(local(key("both.txt")));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .changed = 1, .deleted = 1, .forgotten = 1}));
  // In the manifest's key order.
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(std::get<store::DeleteRequest>(queued[0].mutation),
            (store::DeleteRequest{.item_id = deleted, .expected_revision = deleted_revision}));
  const auto& upload = std::get<store::QueuedUpload>(queued[1].mutation).upload;
  EXPECT_EQ(upload.item_id, edited);
  EXPECT_EQ(upload.expected_base_revision, edited_revision);
  // The server's edit wins over the deletion here: it comes down later.
  const SyncManifest manifest = state_.manifest->get();
  EXPECT_TRUE(manifest.entries.contains(key("moved-on.txt")));
  EXPECT_FALSE(manifest.entries.contains(key("both.txt")));
  ASSERT_EQ(handle_->payloads("sync:activity").size(), 1u);
  EXPECT_EQ(handle_->payloads("sync:activity")[0]["kind"], "deleted_local");
  EXPECT_EQ(handle_->payloads("sync:activity")[0]["fileName"], "deleted.txt");

  // Looked at again (the next start), nothing is queued twice.
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .changed = 1, .deleted = 0, .forgotten = 0}));
  EXPECT_EQ(queue().size(), 2u);
}

// A run stopped or killed before it sent its queued uploads: the user may
// have changed or deleted their files since, and what goes up is what the
// folder holds now.
TEST_F(StartupReconciliationTest, UploadsQueuedByAnEarlierRunSendWhatTheFolderHoldsNow) {
  pull();
  synced("reverted.txt", "as synced");
  queued("kept.txt", "kept as queued");
  queued("edited.txt", "as queued");
  queued("deleted.txt", "as queued");
  queued("reverted.txt", "an edit taken back");
  ASSERT_EQ(queue().size(), 4u);
  // While the client did not run.
  write(local(key("edited.txt")), "edited after it was queued");
  fs::remove(local(key("deleted.txt")));
  write(local(key("reverted.txt")), "as synced");

  // Nothing of the deleted file is left to bring it back; the file back at
  // its synced bytes is unchanged, neither sent nor deleted.
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1}));
  EXPECT_THAT(queued_uploads(),
              ElementsAre(std::pair<std::string, std::string>("kept.txt", base::sha256_hex("kept as queued")),
                          std::pair<std::string, std::string>("edited.txt",
                                                              base::sha256_hex("edited after it was queued"))));

  // Looked at again (the next start), the queue stays as it is.
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1}));
  EXPECT_EQ(queued_uploads().size(), 2u);
}

// A run killed after the server took its upload but before it recorded the
// answer: the file's bytes are the server's newer revision, no edit to send
// again (which would make a conflicted copy of the client's own upload).
// A colleague's newer revision with other bytes stays a change to send.
TEST_F(StartupReconciliationTest, AnUploadTheServerTookBeforeTheRunEndedIsRecordedNotSentAgain) {
  synced("sent.txt", "as synced");
  synced("theirs.txt", "as synced");
  const auto sent = drive().put_file(work_, "sent.txt", "the upload the server took");
  ASSERT_TRUE(drive().put_file(work_, "theirs.txt", "a colleague's edit"));
  write(local(key("sent.txt")), "the upload the server took");
  write(local(key("theirs.txt")), "an edit here");

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .changed = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<store::QueuedUpload>(queued[0].mutation).upload.name, "theirs.txt");
  const ManifestEntry recorded = state_.manifest->get().entries.at(key("sent.txt"));
  EXPECT_EQ(recorded.revision_id, sent->revision_id);
  EXPECT_TRUE(same_hash(base::sha256_hex("the upload the server took"), recorded.sha256));
}

// The run sent a queued edit and was killed before the answer was saved;
// then the user deleted the file. The server's newer revision is the
// client's own edit: the delete goes up at that revision, rather than the
// edit coming down again as the server's.
TEST_F(StartupReconciliationTest, AnUploadSentByTheRunThatEndedIsRecordedBeforeItsFileIsLookedAt) {
  pull();
  const std::string item = synced("sent.txt", "as synced");
  queued_and_attempted("sent.txt", "the edit sent");
  const auto taken = drive().put_file(work_, "sent.txt", "the edit sent");
  ASSERT_TRUE(taken);
  fs::remove(local(key("sent.txt")));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.deleted = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<store::DeleteRequest>(queued[0].mutation),
            (store::DeleteRequest{.item_id = item, .expected_revision = taken->revision_id}));
}

// The run sent a queued edit and was killed before the answer was saved;
// then, before this start, a colleague edited the file again on the
// server. The server took the edit: it leaves the queue, recorded at the
// revision that holds it, and the colleague's newer one comes down over it
// as over any synced file. Sent again, it came back as a conflicted copy
// of what the colleague had replaced.
TEST_F(StartupReconciliationTest, AnUploadSentByTheRunThatEndedIsRecordedThoughAColleagueEditedItSince) {
  pull();
  synced("sent.txt", "as synced");
  queued_and_attempted("sent.txt", "the edit sent");
  const auto taken = drive().put_file(work_, "sent.txt", "the edit sent");
  ASSERT_TRUE(taken);
  ASSERT_TRUE(drive().put_file(work_, "sent.txt", "a colleague's edit"));

  // As the start looks: before this run's first pull.
  reconcile_local_folder(session(), *engine_);
  EXPECT_THAT(queued_uploads(), IsEmpty());
  const ManifestEntry recorded = state_.manifest->get().entries.at(key("sent.txt"));
  EXPECT_EQ(recorded.revision_id, taken->revision_id);
  EXPECT_TRUE(same_hash(base::sha256_hex("the edit sent"), recorded.sha256));
}

// A run queued the upload of a new file, and was killed after its pull
// took a colleague's rename or move of the file's folder, before its pass
// followed it here. The file is looked at in the folder as it is here: one
// the server took is recorded there, for the pass to move with the
// folder's other files (never deleted on the server for a file gone from
// where the server has it); one not sent yet stays queued.
TEST_F(StartupReconciliationTest, AnUploadIntoAFolderTheServerRenamedIsLookedAtInTheFolderAsItIsHere) {
  expect_uploads_looked_at_in_work_after_its_move_to(space_id_, "Job");
}

// The same when the colleague moved the folder into another one under its
// own name.
TEST_F(StartupReconciliationTest, AnUploadIntoAFolderTheServerMovedIsLookedAtInTheFolderAsItIsHere) {
  const std::string other = drive().create_folder(space_id_, "Other").value().item_id;
  fs::create_directories(local("Docs/Other"));
  expect_uploads_looked_at_in_work_after_its_move_to(other, "Work");
}

// The run sent a queued edit that the server kept as a conflicted copy (a
// colleague's edit came first), and was killed before the answer was
// saved. The upload is no revision of the file: it stays queued for the
// drain, which finds the copy and settles the conflict, and the file's
// entry keeps the revision this client had.
TEST_F(StartupReconciliationTest, AnUploadTheServerKeptAsAConflictedCopyIsLeftToTheDrain) {
  pull();
  synced("both.txt", "as synced");
  const ManifestEntry before = state_.manifest->get().entries.at(key("both.txt"));
  queued_and_attempted("both.txt", "the edit sent");
  ASSERT_TRUE(drive().put_file(work_, "both.txt", "a colleague's edit"));
  ASSERT_TRUE(drive().put_file(work_, "both (conflicted copy).txt", "the edit sent"));

  reconcile();
  EXPECT_THAT(queued_uploads(), ElementsAre(std::pair(std::string("both.txt"), base::sha256_hex("the edit sent"))));
  EXPECT_EQ(state_.manifest->get().entries.at(key("both.txt")), before);
}

// The run sent an upload the server kept as a conflicted copy (a colleague
// made the file, or edited it, first), and the save that took the upload
// out of the queue was the last thing it did: it was killed before it
// settled the conflict. The start finds the server's copy of the file's
// bytes beside it and settles it as the drain would have: the user's bytes
// go under this client's copy name, recorded, and nothing goes up again.
TEST_F(StartupReconciliationTest, AConflictedCopyTheRunEndedBeforeSettlingIsSettledNotSentAgain) {
  struct Case {
    std::string name;
    bool synced_before;  // an edit of a synced file, else a new file
  };
  for (const Case& c : {Case{"new.txt", false}, Case{"edited.txt", true}}) {
    SCOPED_TRACE(c.name);
    const auto copy = kept_as_conflicted_copy(c.name, c.synced_before);
    ASSERT_TRUE(copy);

    // Settling renames the file hidden from the watcher, which waits on the
    // clock for its quiet period.
    pull();
    on_clock([&] { return reconcile_local_folder(session(), *engine_); });
    EXPECT_THAT(queued_uploads(), IsEmpty());
    const auto conflicts = state_.conflicts->get();
    ASSERT_FALSE(conflicts.empty());
    const std::string copy_name = conflicts.back().conflict_copy_path;
    EXPECT_EQ(conflicts.back().path, key(c.name));
    // The one copy the server made, renamed, holds the user's bytes here.
    const auto renamed = drive().get_item(copy->item_id);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, copy_name);
    EXPECT_FALSE(renamed->deleted);
    EXPECT_FALSE(fs::exists(local(key(c.name))));
    EXPECT_TRUE(fs::exists(local(key(copy_name))));
    const SyncManifest manifest = state_.manifest->get();
    ASSERT_TRUE(manifest.entries.contains(key(copy_name)));
    EXPECT_TRUE(same_hash(base::sha256_hex("the bytes sent"), manifest.entries.at(key(copy_name)).sha256));
    EXPECT_FALSE(manifest.entries.contains(key(c.name)));
  }
}

// The run settling an upload the server kept as a conflicted copy was
// killed partway: after it renamed the copy on the server to this client's
// copy name, and either before it renamed the file here to that name, or
// after, before the manifest that records the rename was saved. The start
// finds the copy under the name it has now and ends the settling where the
// kill cut it: the user's bytes stand recorded under the copy's name, one
// copy on each side, the conflict pending, and nothing goes up again.
TEST_F(StartupReconciliationTest, AConflictedCopyRenamedBeforeTheRunWasKilledIsRecordedNotSentAgain) {
  struct Case {
    std::string name;
    bool synced_before;   // an edit of a synced file, else a new file
    bool renamed_here;    // the file renamed here too, else only the server's copy
  };
  for (const Case& c : {Case{"new.txt", false, false}, Case{"edited.txt", true, false}, Case{"new-too.txt", false, true},
                        Case{"edited-too.txt", true, true}}) {
    SCOPED_TRACE(c.name);
    const auto kept = kept_as_conflicted_copy(c.name, c.synced_before);
    ASSERT_TRUE(kept);
    const std::string copy_name =
        conflicted_copy_path(local(key(c.name)), utc_date_text(clock_.now_ms()), clock_.now_ms() / 1000,
                             [](const fs::path&) { return false; })
            .filename()
            .string();
    ASSERT_TRUE(drive().move_item(kept->item_id, work_, copy_name, ""));
    const auto copy = drive().get_item(kept->item_id);
    ASSERT_TRUE(copy);
    if (c.renamed_here) fs::rename(local(key(c.name)), local(key(copy_name)));

    pull();
    on_clock([&] { return reconcile_local_folder(session(), *engine_); });
    expect_settled_as(*copy, key(c.name), key(copy_name));

    // Looked at again (the next start), nothing more is done.
    on_clock([&] { return reconcile_local_folder(session(), *engine_); });
    EXPECT_THAT(queued_uploads(), IsEmpty());
    EXPECT_EQ(drive().get_item(copy->item_id)->name, copy_name);
  }
}

// The same while the client was not running a colleague moved the folder,
// the start's listing of the server taking the move before the folder's
// pass follows it here: the copy is looked for where the folder stands
// here, never left for the pass to bring down beside the user's bytes,
// which would go up once more from the folder made again.
TEST_F(StartupReconciliationTest, AConflictedCopyRenamedBeforeTheRunWasKilledIsFoundInAFolderTheServerMoved) {
  for (const bool renamed_here : {false, true}) {
    SCOPED_TRACE(renamed_here ? "renamed here too" : "renamed on the server only");
    const std::string name = renamed_here ? "Here" : "There";
    const std::string folder = drive().create_folder(space_id_, name).value().item_id;
    fs::create_directories(local("Docs/" + name));
    synced_in(folder, "Docs/" + name, "stays.txt", "stays as synced");
    ASSERT_TRUE(drive().put_file(folder, "f.txt", "a colleague's bytes"));
    const auto kept = drive().put_file(folder, "f (conflicted copy).txt", "the bytes sent");
    ASSERT_TRUE(kept);
    const std::string copy_name = "f (conflicted " + utc_date_text(clock_.now_ms()) + ").txt";
    ASSERT_TRUE(drive().move_item(kept->item_id, folder, copy_name, ""));
    const auto copy = drive().get_item(kept->item_id);
    ASSERT_TRUE(copy);
    write(local("Docs/" + name + "/f.txt"), "the bytes sent");
    if (renamed_here) fs::rename(local("Docs/" + name + "/f.txt"), local("Docs/" + name + "/" + copy_name));
    ASSERT_TRUE(drive().move_item(folder, space_id_, name + " Moved", ""));

    pull();
    on_clock([&] { return reconcile_local_folder(session(), *engine_); });
    // Renamed here, the copy stays in the folder under its old name, for the
    // pass to move with the rest; settled now, it goes where the server has it.
    // The conflict is shown where the server has the file, the pass's way.
    expect_settled_as(*copy, "Docs/" + name + "/f.txt",
                      "Docs/" + name + (renamed_here ? "" : " Moved") + "/" + copy_name,
                      "Docs/" + name + " Moved/f.txt");
    EXPECT_EQ(drive().get_item(copy->item_id)->parent_item_id, folder);
  }
}

// The user renamed files and the client ended before the server took the
// moves: each file is looked at where the queued move puts it, never taken
// for a file deleted while the client was not running.
TEST_F(StartupReconciliationTest, AFileWhoseMoveWaitsInTheQueueIsLookedAtWhereTheMovePutsIt) {
  pull();
  const std::string kept = synced("kept.txt", "as synced");
  const std::string edited = synced("edited.txt", "as synced");
  for (const auto& [item, from, to] : {std::tuple(kept, "kept.txt", "kept-renamed.txt"),
                                       std::tuple(edited, "edited.txt", "edited-renamed.txt")}) {
    auto moved = queue_local_move(session(), *engine_, item, drive().get_item(item)->revision_id, key(to));
    ASSERT_TRUE(moved && *moved) << to;
    fs::rename(local(key(from)), local(key(to)));
  }
  write(local(key("edited-renamed.txt")), "edited after the rename");

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .changed = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(std::get<store::MoveRequest>(queued[0].mutation).new_name, "kept-renamed.txt");
  EXPECT_EQ(std::get<store::MoveRequest>(queued[1].mutation).new_name, "edited-renamed.txt");
  EXPECT_EQ(std::get<store::QueuedUpload>(queued[2].mutation).upload.item_id, edited);
}

// Renamed with its folder, renamed within it, deleted from it: what the
// user did while the client was not running goes up as the folder's one
// move, the file's own move and a delete, never as deletes of every file
// and uploads of the same bytes under the new names.
TEST_F(StartupReconciliationTest, AFolderRenamedWhileTheClientWasNotRunningIsOneMoveOfTheFolder) {
  synced("kept.txt", "kept as synced");
  const std::string renamed = synced("renamed.txt", "renamed as synced");
  const std::string deleted = synced("deleted.txt", "deleted as synced");
  fs::rename(local("Docs/Work"), local("Docs/Play"));
  fs::rename(local("Docs/Play/renamed.txt"), local("Docs/Play/renamed-too.txt"));
  fs::remove(local("Docs/Play/deleted.txt"));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.moved = 2, .deleted = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 3u);
  const auto& folder_move = std::get<store::MoveRequest>(queued[0].mutation);
  EXPECT_EQ(folder_move.item_id, work_);
  EXPECT_EQ(folder_move.new_name, "Play");
  const auto& file_move = std::get<store::MoveRequest>(queued[1].mutation);
  EXPECT_EQ(file_move.item_id, renamed);
  EXPECT_EQ(file_move.new_parent_item_id, work_);
  EXPECT_EQ(file_move.new_name, "renamed-too.txt");
  EXPECT_EQ(std::get<store::DeleteRequest>(queued[2].mutation).item_id, deleted);
  EXPECT_THAT(queued_uploads(), IsEmpty());

  // Looked at again (the next start), each file is where its moves put it.
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 2}));
  EXPECT_EQ(queue().size(), 3u);
}

// Killed before its watcher's record of a move was queued, while a
// colleague renamed the folder the file was in: the file's item is moved
// from where the colleague put it, never forgotten and sent again as a new
// file beside the server's.
TEST_F(StartupReconciliationTest, AFileMovedWhileAColleagueMovedItsFolderIsMovedFromWhereItWent) {
  const std::string other = drive().create_folder(space_id_, "Other").value().item_id;
  synced_in(other, "Docs/Other", "there.txt", "already there");
  const std::string moved = synced("moved.txt", "moved as synced");
  ASSERT_TRUE(drive().move_item(work_, space_id_, "Job", ""));
  fs::rename(local(key("moved.txt")), local("Docs/Other/moved.txt"));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .moved = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  const auto& move = std::get<store::MoveRequest>(queued[0].mutation);
  EXPECT_EQ(move.item_id, moved);
  EXPECT_EQ(move.new_parent_item_id, other);
  EXPECT_EQ(move.new_name, "moved.txt");
  EXPECT_TRUE(state_.manifest->get().entries.contains(key("moved.txt")));
}

// Stopped, then the user moved a folder and renamed a file in it while a
// colleague moved that file elsewhere, the colleague's move reaching the
// server first. The rename goes as a move of the server's item, the later
// move: never an upload of the same bytes beside the colleague's file.
TEST_F(StartupReconciliationTest, AFileRenamedInAMovedFolderWhileAColleagueMovedItIsMovedNotSentAgain) {
  const std::string other = drive().create_folder(space_id_, "Other").value().item_id;
  synced("kept.txt", "kept as synced");
  const std::string renamed = synced("renamed.txt", "renamed as synced");
  const std::string revision = drive().get_item(renamed)->revision_id;
  ASSERT_TRUE(drive().move_item(renamed, other, "by-colleague.txt", ""));
  fs::rename(local("Docs/Work"), local("Docs/Play"));
  fs::rename(local("Docs/Play/renamed.txt"), local("Docs/Play/renamed-too.txt"));

  expect_folder_then_file_moved(renamed, revision);
}

// The same while a colleague renamed the folder and then the file in it:
// the file is found by what this client synced at its old path, not by
// where the server has the folder's files now.
TEST_F(StartupReconciliationTest, AFileRenamedInAMovedFolderWhileAColleagueRenamedBothIsMovedNotSentAgain) {
  synced("kept.txt", "kept as synced");
  const std::string renamed = synced("renamed.txt", "renamed as synced");
  const std::string revision = drive().get_item(renamed)->revision_id;
  ASSERT_TRUE(drive().move_item(work_, space_id_, "Job", ""));
  ASSERT_TRUE(drive().move_item(renamed, work_, "Renamed.txt", ""));
  fs::rename(local("Docs/Work"), local("Docs/Play"));
  fs::rename(local("Docs/Play/renamed.txt"), local("Docs/Play/renamed-too.txt"));

  expect_folder_then_file_moved(renamed, revision);
}

// Killed after its pull took a colleague's move of a folder and delete of
// a file in it, while the user's rename of that folder waited in the
// queue: the file the colleague deleted, still here in the renamed folder,
// is never sent up again as a new file.
TEST_F(StartupReconciliationTest, AFileAColleagueDeletedInAFolderTheUserRenamedIsNotSentAgain) {
  synced("kept.txt", "kept as synced");
  const std::string gone = synced("gone.txt", "deleted by a colleague");
  pull();
  auto folder_move = queue_local_move(session(), *engine_, work_, drive().get_item(work_)->revision_id, "Docs/Play");
  ASSERT_TRUE(folder_move && *folder_move);
  fs::rename(local("Docs/Work"), local("Docs/Play"));
  ASSERT_TRUE(drive().move_item(work_, space_id_, "Job", ""));
  ASSERT_TRUE(drive().delete_item(gone, ""));

  on_clock([&] { return reconcile(); });
  EXPECT_THAT(queued_uploads(), IsEmpty()) << "the colleague's delete was undone";
  EXPECT_FALSE(fs::exists(local("Docs/Play/gone.txt")));
  EXPECT_TRUE(fs::exists(local("Docs/Play/kept.txt")));
}

// Killed after its pull took a colleague's rename of a folder, before its
// pass renamed the folder here, while the user's move of a file into that
// folder waited in the queue: the file is where the move put it, in the
// folder under the name it still has here. Never the folder's rename
// taken back as one of the user's, nor the file taken for one deleted.
TEST_F(StartupReconciliationTest, AFileMovedIntoAFolderTheServerRenamedIsLookedAtInTheFolderAsItIsHere) {
  const std::string other = drive().create_folder(space_id_, "Other").value().item_id;
  const protocol::SyncItem moved = synced_in(other, "Docs/Other", "moved.txt", "moved as synced");
  synced("stays.txt", "stays as synced");
  pull();
  auto queued_move = queue_local_move(session(), *engine_, moved.item_id, moved.revision_id, key("moved.txt"));
  ASSERT_TRUE(queued_move && *queued_move);
  fs::rename(local("Docs/Other/moved.txt"), local(key("moved.txt")));
  ASSERT_TRUE(drive().move_item(work_, space_id_, "Job", ""));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 2}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  const auto& move = std::get<store::MoveRequest>(queued[0].mutation);
  EXPECT_EQ(move.item_id, moved.item_id);
  EXPECT_EQ(move.new_parent_item_id, work_);
  EXPECT_EQ(move.new_name, "moved.txt");
  EXPECT_TRUE(fs::exists(local(key("moved.txt"))));
}

// The same, while a colleague also moved a file from a folder the server
// still has into the renamed folder: that file, still in its old folder
// here, tells nothing of where the renamed folder is here. The folder's
// rename is never taken back as one of the user's.
TEST_F(StartupReconciliationTest, AFileAColleagueMovedIntoTheFolderTheyRenamedLeavesTheRenameToComeDown) {
  const std::string other = drive().create_folder(space_id_, "Other").value().item_id;
  const protocol::SyncItem moved = synced_in(other, "Docs/Other", "moved.txt", "moved as synced");
  const protocol::SyncItem brought = synced_in(other, "Docs/Other", "brought.txt", "brought by a colleague");
  synced("stays.txt", "stays as synced");
  pull();
  auto queued_move = queue_local_move(session(), *engine_, moved.item_id, moved.revision_id, key("moved.txt"));
  ASSERT_TRUE(queued_move && *queued_move);
  fs::rename(local("Docs/Other/moved.txt"), local(key("moved.txt")));
  ASSERT_TRUE(drive().move_item(brought.item_id, work_, "brought.txt", ""));
  ASSERT_TRUE(drive().move_item(work_, space_id_, "Job", ""));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 3}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u) << "the colleague's rename was taken for the user's";
  const auto& move = std::get<store::MoveRequest>(queued[0].mutation);
  EXPECT_EQ(move.item_id, moved.item_id);
  EXPECT_EQ(move.new_parent_item_id, work_);
  EXPECT_EQ(move.new_name, "moved.txt");
  EXPECT_TRUE(fs::exists(local(key("moved.txt"))));
  EXPECT_TRUE(fs::exists(local("Docs/Other/brought.txt")));
}

// The user moved a folder just as the pass took a colleague's move of a
// file out of it: the pass found the file gone from its old place, the
// watcher's record of the folder's move still on its way. Whether that
// record comes (`killed` false) or the client was killed before it did,
// the next start finding the file in the moved folder: the user moved the
// folder alone, and the colleague's move of the file stands. The folder
// goes to its new place on the server, the file to where the colleague put
// it here, never moved back into the folder on the server.
TEST_F(StartupReconciliationTest, AFileAColleagueMovedOutOfAFolderTheUserMovedFollowsTheColleague) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed before the record came" : "the record came");
    const std::string work = killed ? "Killed" : "Live";
    const std::string folder = synced_folder(work);
    const std::string other = synced_folder(work + "Other");
    synced_in(folder, "Docs/" + work, "kept.txt", "kept in " + work);
    const std::string bytes = "moved out of " + work + " by a colleague";
    const protocol::SyncItem moved = synced_in(folder, "Docs/" + work, "moved.txt", bytes);
    pull();
    ASSERT_TRUE(drive().move_item(moved.item_id, other, "theirs.txt", ""));
    const std::string play = "Docs/" + work + "Other/Play";
    fs::rename(local("Docs/" + work), local(play));
    pull();
    on_clock([&] { return apply_server_changes(state_, *engine_, root_, 0, {}, [] { return true; }); });
    const std::string theirs = "Docs/" + work + "Other/theirs.txt";
    ASSERT_TRUE(state_.manifest->get().entries.contains(theirs));

    if (killed) {
      // What the run kept in memory went with it.
      state_.gone_before_server_moves->lock()->clear();
      load_session_files(state_);
      reconcile();
      EXPECT_FALSE(fs::exists(gone_before_server_moves_path(state_.data_dir))) << "the look took their place";
    } else {
      CycleTally tally;
      queue_local_changes(session(), *engine_, {LocalChange{LocalChange::Renamed{"Docs/" + work, play, local(play)}}},
                          tally);
    }
    const auto queued = queue();
    ASSERT_EQ(queued.size(), 1u) << "the colleague's move of the file was taken back";
    EXPECT_EQ(std::get<store::MoveRequest>(queued[0].mutation),
              (store::MoveRequest{.item_id = folder, .new_parent_item_id = other, .new_name = "Play",
                                  .expected_revision = drive().get_item(folder)->revision_id}));

    const DrainReport drained = on_clock([&] { return drain_queue(session(), *engine_); });
    EXPECT_FALSE(drained.failure);
    pull();
    on_clock([&] { return apply_server_changes(state_, *engine_, root_, 0); });
    const auto there = drive().item_at_path("/" + theirs);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->item_id, moved.item_id);
    EXPECT_FALSE(drive().item_at_path("/" + play + "/moved.txt"));
    EXPECT_TRUE(drive().item_at_path("/" + play + "/kept.txt"));
    EXPECT_EQ(read(local(theirs)), bytes);
    EXPECT_FALSE(fs::exists(local(play + "/moved.txt")));
    EXPECT_EQ(read(local(play + "/kept.txt")), "kept in " + work);
    EXPECT_FALSE(fs::exists(local("Docs/" + work)));
    const SyncManifest manifest = state_.manifest->get();
    ASSERT_TRUE(manifest.entries.contains(theirs));
    EXPECT_EQ(manifest.entries.at(theirs).revision_id, drive().get_item(moved.item_id)->revision_id);
    EXPECT_FALSE(manifest.entries.contains(play + "/moved.txt"));
    EXPECT_THAT(queue(), IsEmpty());
  }
}

// Killed just after the server took its move of a file, before it
// recorded the answer; then the user deleted the file where they had put
// it. The server's item, at the revision the user had, is deleted where it
// went, not brought back: its entry follows it there, and a pass while the
// delete waits leaves it gone. One the folder holds where the server put it
// stays, its entry following it there.
TEST_F(StartupReconciliationTest, AFileMovedOnTheServerAndGoneHereIsDeletedWhereItWent) {
  const std::string deleted = synced("deleted.txt", "deleted after its move");
  const std::string kept = synced("kept.txt", "kept after its move");
  const std::string revision = drive().get_item(deleted)->revision_id;
  ASSERT_TRUE(drive().move_item(deleted, work_, "moved-deleted.txt", ""));
  ASSERT_TRUE(drive().move_item(kept, work_, "moved-kept.txt", ""));
  fs::remove(local(key("deleted.txt")));
  fs::rename(local(key("kept.txt")), local(key("moved-kept.txt")));

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .deleted = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<store::DeleteRequest>(queued[0].mutation),
            (store::DeleteRequest{.item_id = deleted, .expected_revision = revision}));
  const SyncManifest manifest = state_.manifest->get();
  EXPECT_FALSE(manifest.entries.contains(key("deleted.txt")));
  EXPECT_FALSE(manifest.entries.contains(key("kept.txt")));
  EXPECT_TRUE(manifest.entries.contains(key("moved-kept.txt")));

  on_clock([&] { return apply_server_changes(state_, *engine_, root_, 0); });
  EXPECT_FALSE(fs::exists(local(key("moved-deleted.txt")))) << "brought back while its delete waits";
  EXPECT_EQ(queue().size(), 1u);
  const SyncManifest after = state_.manifest->get();
  ASSERT_TRUE(after.entries.contains(key("moved-deleted.txt"))) << "its entry stays where the item went";
  EXPECT_EQ(after.entries.at(key("moved-deleted.txt")).revision_id, revision);
}

// The user moved a synced file just as the client started: the start-up
// look found it gone (after the look for moves), and the watcher's record
// of the move came after. The move takes the place of the delete that look
// queued: sent first, the delete took the item, the move was refused and
// the moved file was taken away for a colleague's delete.
TEST_F(StartupReconciliationTest, AFileMovedAsTheLookFoundItGoneIsMovedNotDeleted) {
  const std::string moved = synced("moved.txt", "moved as the client started");
  const std::string revision = drive().get_item(moved)->revision_id;
  fs::remove(local(key("moved.txt")));
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.deleted = 1}));

  write(local(key("moved-too.txt")), "moved as the client started");
  CycleTally tally;
  queue_local_changes(session(), *engine_,
                      {LocalChange{LocalChange::Renamed{key("moved.txt"), key("moved-too.txt"),
                                                        local(key("moved-too.txt"))}}},
                      tally);
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u) << "the delete still waits before the move";
  EXPECT_EQ(std::get<store::MoveRequest>(queued[0].mutation),
            (store::MoveRequest{.item_id = moved, .new_parent_item_id = work_, .new_name = "moved-too.txt",
                                .expected_revision = revision}));
}

// Stopped just after the server took its rename of a file, before it
// recorded it; then the user edited the file under its new name. The edit
// goes up as the renamed item's next revision, never as a conflict with
// the file's own earlier bytes.
TEST_F(StartupReconciliationTest, AFileEditedAfterTheServerTookItsRenameGoesUpAsAnEdit) {
  const std::string item = synced("before.txt", "as synced");
  const std::string revision = drive().get_item(item)->revision_id;
  ASSERT_TRUE(drive().move_item(item, work_, "after.txt", ""));
  fs::rename(local(key("before.txt")), local(key("after.txt")));
  write(local(key("after.txt")), "edited after the rename");

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.changed = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  const auto& upload = std::get<store::QueuedUpload>(queued[0].mutation).upload;
  EXPECT_EQ(upload.item_id, item);
  EXPECT_EQ(upload.expected_base_revision, revision);
  const SyncManifest manifest = state_.manifest->get();
  EXPECT_FALSE(manifest.entries.contains(key("before.txt")));
  EXPECT_EQ(manifest.entries.at(key("after.txt")).revision_id, revision);
}

TEST_F(StartupReconciliationTest, AFileFoundHoldingItsBytesIsStampedAndNotReadAgain) {
  synced("settled.txt", "as synced");
  synced("fresh.txt", "as synced");
  const fs::path settled = local(key("settled.txt"));
  fs::last_write_time(settled, fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 2}));
  const SyncManifest manifest = state_.manifest->get();
  const auto info = base::posix_file_system().link_info(settled).value().value();
  EXPECT_EQ(manifest.entries.at(key("settled.txt")).stamp,
            (LocalStamp{.size = info.size, .modified_ns = info.modified_ns, .inode = info.inode}));
  EXPECT_FALSE(manifest.entries.at(key("fresh.txt")).stamp) << "written just now: it could change unseen";

  // Only the file written just now is read again; once it has settled too,
  // neither is.
  const auto opens_of_a_look = [&] {
    const int before = fs_.calls(FsCall::kOpen);
    EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 2}));
    return fs_.calls(FsCall::kOpen) - before;
  };
  const int with_one_unstamped = opens_of_a_look();
  fs::last_write_time(local(key("fresh.txt")), fs::file_time_type::clock::now() - std::chrono::hours(1));
  opens_of_a_look();
  EXPECT_TRUE(state_.manifest->get().entries.at(key("fresh.txt")).stamp);
  EXPECT_EQ(with_one_unstamped - opens_of_a_look(), 1);

  // Written since: read, and queued.
  write(settled, "written since");
  EXPECT_EQ(reconcile(), (ReconciliationCounts{.unchanged = 1, .changed = 1}));
  EXPECT_EQ(queue().size(), 1u);
}

// An empty folder in step has an entry without a hash; removed here while
// the client did not run, it goes from the server too, as a file does.
TEST_F(StartupReconciliationTest, AnEmptyFolderRemovedWhileTheClientWasNotRunningIsDeletedOnTheServer) {
  const auto removed = drive().create_folder(work_, "Removed").value();
  const auto kept = drive().create_folder(work_, "Kept").value();
  fs::create_directories(local(key("Kept")));
  state_.manifest->lock()->record_folder(key("Removed"), removed.revision_id);
  state_.manifest->lock()->record_folder(key("Kept"), kept.revision_id);

  EXPECT_EQ(reconcile(), (ReconciliationCounts{.deleted = 1}));
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<store::DeleteRequest>(queued[0].mutation),
            (store::DeleteRequest{.item_id = removed.item_id, .expected_revision = removed.revision_id}));
}

TEST_F(StartupReconciliationTest, NothingIsLookedAtThroughALink) {
  const std::string inside = drive().create_folder(work_, "Plans").value().item_id;
  const auto planned = drive().put_file(inside, "plan.txt", "as synced");
  ASSERT_TRUE(planned);
  state_.manifest->lock()->record(key("Plans/plan.txt"), planned->revision_id, base::sha256_hex("as synced"));
  // While the client did not run, the folder became a link to one outside
  // the sync folder, where no such file is.
  const fs::path outside = dir_.file("outside");
  fs::create_directories(outside);
  fs::create_directories(local(key("")));
  fs::create_directory_symlink(outside, local(key("Plans")));

  EXPECT_EQ(reconcile(), ReconciliationCounts{});
  EXPECT_THAT(queue(), IsEmpty());
  EXPECT_TRUE(state_.manifest->get().entries.contains(key("Plans/plan.txt")));
}

// The user's delete of a synced file waits in the queue, the run having
// ended before it went out, and a file with the same bytes stands
// elsewhere in the folder (written since, or its upload queued beside the
// delete). The delete stands and that file is a new one: taken for the
// deleted file's move, queued behind its delete, the move would be refused
// for the item gone, and the file removed here as one moved while a
// colleague deleted it.
TEST_F(StartupReconciliationTest, AFileWhoseDeleteWaitsIsNotTakenForTheMoveOfAFileWithItsBytes) {
  for (const bool upload_queued : {false, true}) {
    SCOPED_TRACE(upload_queued ? "its upload queued" : "written since");
    const std::string name = upload_queued ? "queued-copy.txt" : "later-copy.txt";
    const std::string bytes = "the bytes of " + name;
    pull();
    const std::string gone = synced("gone-" + name, bytes);
    if (upload_queued) {
      queued(name, bytes);
    } else {
      write(local(key(name)), bytes);
    }
    fs::remove(local(key("gone-" + name)));
    const std::string revision = drive().get_item(gone)->revision_id;
    ASSERT_TRUE(engine_->lock()->enqueue_mutation(store::DeleteRequest{gone, revision}));

    reconcile();
    for (const store::PendingMutationRecord& record : queue()) {
      const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
      EXPECT_TRUE(move == nullptr || move->item_id != gone) << "no move of the deleted item";
    }
    std::vector<std::pair<std::string, std::string>> uploads;
    if (upload_queued) uploads.emplace_back(name, base::sha256_hex(bytes));
    EXPECT_EQ(queued_uploads(), uploads) << "a queued upload of the file stays";

    auto held = engine_->lock();
    auto pass = engine::sync_once(*held, store::default_retry_policy());
    ASSERT_TRUE(pass) << base::format_error_chain(pass.error());
    EXPECT_THAT(held->state().failed_mutations, IsEmpty());
    EXPECT_THAT(held->state().pending_mutations, IsEmpty());
    EXPECT_FALSE(drive().item_at_path("/" + key("gone-" + name)));
    if (upload_queued) {
      const auto copy = drive().item_at_path("/" + key(name));
      ASSERT_TRUE(copy);
      EXPECT_EQ(drive().content(copy->item_id), bytes);
    }
    // As the daemon's pass leaves it once the delete went.
    state_.manifest->lock()->forget(key("gone-" + name));
  }
}

}  // namespace
}  // namespace quenzil::app
