#include "app/src/daemon/queue_drain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/daemon/session_assembly.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;

// The mirror-mode drain on a real folder, store and manifest against the
// test server.
class QueueDrainTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    state_.app_handle_slot->set(handle_);
    work_ = drive().create_folder(space_id_, "Work").value().item_id;
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }

  DaemonSession session() {
    return make_session(handle_, state_, signed_in_, state_.session_generation->load(), {},
                        daemon_services(std::nullopt, {}));
  }

  // Runs `sql` on the engine's own database.
  void exec(const std::string& sql) {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().has_value());
    ASSERT_TRUE(engine->store()->lock().db().exec(sql.c_str())) << sql;
  }

  std::string work_;
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
};

// The server took the upload and the process ended before the queue's
// save: the manifest must already say which revision the file is in step
// with, or the next start takes the client's own upload for a colleague's
// edit (and brings a file the user deleted meanwhile back).
TEST_F(QueueDrainTest, AnUploadIsInTheManifestBeforeItsRowLeavesTheQueue) {
  const std::string key = "Docs/Work/sent.txt";
  write(local(key), "sent once");
  auto queued = handle_local_change(state_, *engine_, local(key), key);
  ASSERT_TRUE(queued && queued->enqueued);
  // The save that would take the row out fails, as if the process ended there.
  exec("CREATE TRIGGER keep_rows BEFORE DELETE ON pending_mutations BEGIN SELECT RAISE(ABORT, 'kept'); END;");

  const DrainReport report = drain_queue(session(), *engine_);
  EXPECT_TRUE(report.failure);
  const auto on_server = drive().item_at_path("/Docs/Work/sent.txt");
  ASSERT_TRUE(on_server);
  const SyncManifest manifest = state_.manifest->get();
  ASSERT_TRUE(manifest.entries.contains(key));
  EXPECT_EQ(manifest.entries.at(key).revision_id, on_server->revision_id);
  EXPECT_TRUE(same_hash(base::sha256_hex("sent once"), manifest.entries.at(key).sha256));
  // And the manifest on disk, which a process that ends keeps.
  EXPECT_NE(read(manifest_file()).find(on_server->revision_id), std::string::npos);
  exec("DROP TRIGGER keep_rows");
}

// The server keeps an edit as a conflicted copy (a colleague's edit came
// first), and the pull after it fails: the drain fails, and tells of the
// copy all the same, for the cycle to settle.
TEST_F(QueueDrainTest, AFailedDrainTellsOfTheConflictedCopyTheServerMade) {
  const std::string key = "Docs/Work/doc.txt";
  const auto file = drive().put_file(work_, "doc.txt", "as both had it");
  ASSERT_TRUE(file);
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  write(local(key), "as both had it");
  state_.manifest->lock()->record_content(key, file->revision_id, "as both had it");
  ASSERT_TRUE(drive().put_file(work_, "doc.txt", "the colleague's edit"));
  write(local(key), "my own edit");
  auto queued = handle_local_change(state_, *engine_, local(key), key);
  ASSERT_TRUE(queued && queued->enqueued);
  faults().after_handling(quenzil::testkit::SyncMethod::kCommitUpload, [&] {
    faults().fail_next(quenzil::testkit::SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "down");
  });

  const DrainReport report = drain_queue(session(), *engine_);
  EXPECT_TRUE(report.failure);
  ASSERT_EQ(report.conflicted.size(), 1u);
  EXPECT_EQ(report.conflicted[0].path, key);
  EXPECT_EQ(report.conflicted[0].item_id, file->item_id);
  EXPECT_EQ(drive().content(report.conflicted[0].copy.item_id), "my own edit");
  EXPECT_TRUE(report.uploaded.empty());
}

// The user edits a file a colleague edited first, and moves its folder
// right after: the server keeps the edit as a conflicted copy, and the
// drain tells of it where the user's file is now, in the moved folder.
// Told of it at the old place, the cycle found nothing there, took the
// file for one the user deleted and deleted the copy.
TEST_F(QueueDrainTest, AConflictedCopyIsToldOfWhereTheUsersFolderMoveTookTheFile) {
  const auto file = drive().put_file(work_, "doc.txt", "as both had it");
  ASSERT_TRUE(file);
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  state_.manifest->lock()->record_content("Docs/Work/doc.txt", file->revision_id, "as both had it");
  ASSERT_TRUE(drive().put_file(work_, "doc.txt", "the colleague's edit"));
  write(local("Docs/Work/doc.txt"), "my own edit");
  auto queued = handle_local_change(state_, *engine_, local("Docs/Work/doc.txt"), "Docs/Work/doc.txt");
  ASSERT_TRUE(queued && queued->enqueued);
  std::filesystem::rename(local("Docs/Work"), local("Docs/Moved"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = work_, .new_parent_item_id = space_id_, .new_name = "Moved", .expected_revision = std::nullopt}));
  }

  const DrainReport report = drain_queue(session(), *engine_);
  EXPECT_FALSE(report.failure);
  ASSERT_EQ(report.conflicted.size(), 1u);
  EXPECT_EQ(report.conflicted[0].path, "Docs/Moved/doc.txt");
  EXPECT_EQ(drive().content(report.conflicted[0].copy.item_id), "my own edit");
}

// A synced file in Work, held here as the server has it, whose removal the
// cycle took: its delete is queued, the file gone here.
class ReturnedFileDeleteTest : public QueueDrainTest {
 protected:
  protocol::SyncItem synced_and_deleted(const std::string& name, const std::string& bytes) {
    const auto item = drive().put_file(work_, name, bytes);
    EXPECT_TRUE(item);
    if (!item) return {};
    state_.manifest->lock()->record_content("Docs/Work/" + name, item->revision_id, bytes);
    auto engine = engine_->lock();
    EXPECT_TRUE(engine::pull_changes(*engine));
    EXPECT_TRUE(engine->enqueue_mutation(store::DeleteRequest{item->item_id, item->revision_id}));
    return *item;
  }

  void expect_queue_empty() {
    auto engine = engine_->lock();
    EXPECT_TRUE(engine->failed_mutations().empty());
    EXPECT_TRUE(engine->state().pending_mutations.empty());
  }
};

// The file stands at its place again with the bytes synced there once the
// drain has pulled (renamed away and straight back, written again as it
// was): the delete never goes up and leaves the queue, whether the file is
// the same one or written anew; the server keeps the item. Back with other
// bytes, the delete goes, the new bytes to go up as a new file.
TEST_F(ReturnedFileDeleteTest, ADeleteOfAFileBackWithTheSyncedBytesStaysHere) {
  struct Case {
    const char* name;
    std::optional<std::string> back;  // written again with these bytes
    bool deleted;
  };
  const Case cases[] = {{"renamed.txt", std::nullopt, false},
                        {"rewritten.txt", "as synced", false},
                        {"other.txt", "other bytes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("Docs/Work/") + c.name;
    const protocol::SyncItem file = synced_and_deleted(c.name, "as synced");
    write(local(key), "as synced");
    const std::filesystem::path aside = local(key + "~");
    std::filesystem::rename(local(key), aside);
    faults().after_handling(quenzil::testkit::SyncMethod::kListChanges, [&] {
      if (c.back) {
        std::filesystem::remove(aside);
        write(local(key), *c.back);
      } else {
        std::filesystem::rename(aside, local(key));
      }
    });

    const DrainReport report = drain_queue(session(), *engine_);
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(drive().item_at_path("/" + key).has_value(), !c.deleted);
    if (!c.deleted) EXPECT_EQ(drive().content(file.item_id), "as synced");
    expect_queue_empty();
  }
}

// The user deletes a synced file and moves another one onto its name, the
// two holding the same bytes: the name holds the bytes synced there, but as
// the other item. The delete goes, then the move takes the other item to
// the name.
TEST_F(ReturnedFileDeleteTest, AFileMovedOntoTheNameOfOneDeletedWithTheSameBytesTakesItsPlace) {
  const auto other = drive().put_file(work_, "c.txt", "the same bytes");
  ASSERT_TRUE(other);
  state_.manifest->lock()->record_content("Docs/Work/c.txt", other->revision_id, "the same bytes");
  const protocol::SyncItem deleted = synced_and_deleted("s.txt", "the same bytes");
  write(local("Docs/Work/s.txt"), "the same bytes");
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = other->item_id, .new_parent_item_id = work_, .new_name = "s.txt", .expected_revision = std::nullopt}));
  }

  // A refused move would put the file aside here, which waits on the clock.
  const DrainReport report = on_clock([&] { return drain_queue(session(), *engine_); });
  EXPECT_FALSE(report.failure);
  const auto there = drive().item_at_path("/Docs/Work/s.txt");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, other->item_id);
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/c.txt"));
  expect_queue_empty();
}

// A folder "Sub" in Work with x.txt, y.txt and Inner/z.txt, synced here:
// the manifest records each file at the server's revision.
class FolderDeleteTest : public QueueDrainTest {
 protected:
  void SetUp() override {
    QueueDrainTest::SetUp();
    sub_ = drive().create_folder(work_, "Sub").value();
    const std::string inner = drive().create_folder(sub_.item_id, "Inner").value().item_id;
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"x.txt", {sub_.item_id, "x"}}, {"y.txt", {sub_.item_id, "y"}}, {"Inner/z.txt", {inner, "z"}}};
    for (const auto& [path, at] : files) {
      const auto item = drive().put_file(at.first, path.substr(path.rfind('/') + 1), at.second);
      ASSERT_TRUE(item);
      state_.manifest->lock()->record_content("Docs/Work/Sub/" + path, item->revision_id, at.second);
    }
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }

  // The user deletes the folder here: its delete is queued, and the drain runs.
  DrainReport delete_sub_and_drain() { return delete_and_drain(sub_, "Docs/Work/Sub"); }

  DrainReport delete_and_drain(const protocol::SyncItem& folder, const std::string& key) {
    std::filesystem::remove_all(local(key));
    {
      auto engine = engine_->lock();
      const auto queued = engine->enqueue_mutation(store::DeleteRequest{folder.item_id, folder.revision_id});
      EXPECT_TRUE(queued);
    }
    return drain_queue(session(), *engine_);
  }

  // A file in Work that this client holds as the server has it.
  protocol::SyncItem held_here(const std::string& parent_id, const std::string& key, const std::string& bytes) {
    const auto item = drive().put_file(parent_id, key.substr(key.rfind('/') + 1), bytes);
    EXPECT_TRUE(item);
    if (!item) return {};
    write(local(key), bytes);
    state_.manifest->lock()->record_content(key, item->revision_id, bytes);
    return *item;
  }

  // Brings the engine up to the server, then has `colleague` act once the
  // next pull (the narrowing's, which finds nothing new) is answered: after
  // the narrowing, before the pass's own pull.
  void after_the_narrowing(std::function<void()> colleague) {
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine::pull_changes(*engine));
    }
    faults().after_handling(quenzil::testkit::SyncMethod::kListChanges, std::move(colleague));
  }

  // As after_the_narrowing, but `colleague` acts once the pass's own pull
  // (the drain's second) is answered: right before the queue goes up.
  void after_the_pass_pull(std::function<void()> colleague) {
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine::pull_changes(*engine));
    }
    faults().add(quenzil::testkit::SyncMethod::kListChanges, quenzil::testkit::ScriptedCall{});
    faults().after_handling(quenzil::testkit::SyncMethod::kListChanges, std::move(colleague));
  }

  // The user deletes Sub here, then moves `other`, a folder of Work synced
  // here, onto its name; both wait in the queue.
  void delete_sub_then_move_onto_its_name(const protocol::SyncItem& other) {
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine::pull_changes(*engine));
    }
    std::filesystem::remove_all(local("Docs/Work/Sub"));
    std::filesystem::rename(local("Docs/Work/" + other.name), local("Docs/Work/Sub"));
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{sub_.item_id, sub_.revision_id}));
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = other.item_id, .new_parent_item_id = work_, .new_name = "Sub", .expected_revision = std::nullopt}));
  }

  // The item ids of the DeleteItem calls the server received, in order.
  std::vector<std::string> deletes_sent() {
    std::vector<std::string> ids;
    for (const auto& call : requests().of(quenzil::testkit::SyncMethod::kDeleteItem)) {
      ids.push_back(call.message_as<pb::DeleteItemRequest>().item_id());
    }
    return ids;
  }

  void expect_queue_empty() {
    auto engine = engine_->lock();
    EXPECT_TRUE(engine->failed_mutations().empty());
    EXPECT_TRUE(engine->state().pending_mutations.empty());
  }

  // Name and bytes of every file below the server's Sub.
  std::map<std::string, std::string> server_sub() {
    std::map<std::string, std::string> files;
    for (const std::string& path : {"x.txt", "y.txt", "new.txt", "kept.txt", "Inner", "Inner/z.txt"}) {
      if (auto item = drive().item_at_path("/Docs/Work/Sub/" + std::string(path))) {
        files[path] = drive().content(item->item_id).value_or("");
      }
    }
    return files;
  }

  // The user moves Sub/Inner to Work/Inner, then deletes Sub, and the drain
  // runs: z.txt is where the user put it, on the server too.
  void move_inner_out_then_delete_sub() {
    const auto inner = drive().item_at_path("/Docs/Work/Sub/Inner");
    ASSERT_TRUE(inner);
    write(local("Docs/Work/Inner/z.txt"), "z");
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{.item_id = inner->item_id,
                                                              .new_parent_item_id = work_,
                                                              .new_name = "Inner",
                                                              .expected_revision = std::nullopt}));
    }
    EXPECT_FALSE(delete_sub_and_drain().failure);
    const auto moved = drive().item_at_path("/Docs/Work/Inner/z.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(drive().content(moved->item_id), "z");
    expect_queue_empty();
  }

  protocol::SyncItem sub_;
};

// A file a colleague renamed in it meanwhile is still the one synced here.
TEST_F(FolderDeleteTest, AFolderHoldingOnlyWhatWasSyncedGoesInOneDelete) {
  const auto x = drive().item_at_path("/Docs/Work/Sub/x.txt");
  ASSERT_TRUE(x);
  ASSERT_TRUE(drive().move_item(x->item_id, sub_.item_id, "renamed.txt", ""));
  const DrainReport report = delete_sub_and_drain();
  EXPECT_FALSE(report.failure);
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Sub"));
  EXPECT_EQ(deletes_sent(), std::vector<std::string>{sub_.item_id});
  auto engine = engine_->lock();
  EXPECT_TRUE(engine->failed_mutations().empty());
  EXPECT_TRUE(engine->state().pending_mutations.empty());
}

// The user deletes Sub, all there was in Work, as a colleague renames Work:
// the drain's first pull moves Sub in the item map before its delete goes
// up. Work, left empty here at a path the server has nothing at any more,
// is recorded as a folder in step, for the folder's pass to take away.
TEST_F(FolderDeleteTest, AFolderTheDeleteEmptiedHereIsRecordedThoughAColleagueRenamedIt) {
  std::filesystem::create_directories(local("Docs/Work/Sub/Inner"));
  ASSERT_TRUE(drive().move_item(work_, "", "Renamed", ""));
  const DrainReport report = delete_sub_and_drain();
  EXPECT_FALSE(report.failure);
  EXPECT_FALSE(drive().item_at_path("/Docs/Renamed/Sub"));
  EXPECT_TRUE(std::filesystem::is_empty(local("Docs/Work")));
  EXPECT_TRUE(state_.manifest->get().holds_folder("Docs/Work"));
  expect_queue_empty();
}

// A colleague's new file and newer version of a file in the folder, and a
// file moved in from where this client still has it, not yet pulled here
// when the user deleted the folder, stay on the server (the folder's pass
// then brings them here); what was synced goes, the wholly synced folder
// below it in one delete.
TEST_F(FolderDeleteTest, AFolderDeleteLeavesWhatAColleaguePutInTheFolderMeanwhile) {
  ASSERT_TRUE(drive().put_file(sub_.item_id, "new.txt", "the colleague's new file"));
  ASSERT_TRUE(drive().put_file(sub_.item_id, "y.txt", "the colleague's edit"));
  // A file this client has in another folder, moved into this one.
  const auto kept = drive().put_file(work_, "kept.txt", "still here");
  ASSERT_TRUE(kept);
  write(local("Docs/Work/kept.txt"), "still here");
  state_.manifest->lock()->record_content("Docs/Work/kept.txt", kept->revision_id, "still here");
  ASSERT_TRUE(drive().move_item(kept->item_id, sub_.item_id, "kept.txt", ""));
  const DrainReport report = delete_sub_and_drain();
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"kept.txt", "still here"},
                                                              {"new.txt", "the colleague's new file"},
                                                              {"y.txt", "the colleague's edit"}}));
  auto engine = engine_->lock();
  EXPECT_TRUE(engine->failed_mutations().empty());
  EXPECT_TRUE(engine->state().pending_mutations.empty());
}

// A file the user moves into the folder and then deletes with it, while a
// colleague's new file there narrows the delete: the file goes with the
// folder, and only the colleague's file stays.
TEST_F(FolderDeleteTest, AFileTheUserMovedInBeforeDeletingTheFolderGoesWithIt) {
  const protocol::SyncItem moved = held_here(work_, "Docs/Work/moved.txt", "moved in here");
  ASSERT_TRUE(drive().put_file(sub_.item_id, "new.txt", "the colleague's new file"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  std::filesystem::remove(local("Docs/Work/moved.txt"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = moved.item_id, .new_parent_item_id = sub_.item_id, .new_name = "moved.txt",
        .expected_revision = moved.revision_id}));
  }
  const DrainReport report = delete_sub_and_drain();
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"new.txt", "the colleague's new file"}}));
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Sub/moved.txt"));
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/moved.txt"));
  expect_queue_empty();
}

// Files the user moves out of the folder (one beside it, one into a
// folder of its own) and then deletes the folder, while a colleague's new
// file there narrows the delete: the moves wait in the queue, so the item
// map and the manifest still have the files in the folder, yet they are
// no longer the folder's. They stay on the server where the user put
// them; only what is left of what was synced goes.
TEST_F(FolderDeleteTest, FilesTheUserMovedOutBeforeDeletingTheFolderStayWhereTheyWent) {
  ASSERT_TRUE(drive().put_file(sub_.item_id, "new.txt", "the colleague's new file"));
  const auto elsewhere = drive().create_folder(work_, "Elsewhere");
  ASSERT_TRUE(elsewhere);
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  struct MovedOut {
    std::string from;
    std::string parent_id;
    std::string to;
  };
  const std::vector<MovedOut> moves = {{"x.txt", work_, "Docs/Work/out.txt"},
                                       {"Inner/z.txt", elsewhere->item_id, "Docs/Work/Elsewhere/z.txt"}};
  for (const MovedOut& move : moves) {
    const auto item = drive().item_at_path("/Docs/Work/Sub/" + move.from);
    ASSERT_TRUE(item);
    // The file is where the user put it (the fixture has none in Sub).
    write(local(move.to), drive().content(item->item_id).value_or(""));
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{.item_id = item->item_id,
                                                            .new_parent_item_id = move.parent_id,
                                                            .new_name = move.to.substr(move.to.rfind('/') + 1),
                                                            .expected_revision = item->revision_id}));
  }
  const DrainReport report = delete_sub_and_drain();
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"new.txt", "the colleague's new file"}}));
  for (const auto& [path, bytes] : {std::pair{"/Docs/Work/out.txt", "x"}, std::pair{"/Docs/Work/Elsewhere/z.txt", "z"}}) {
    const auto item = drive().item_at_path(path);
    ASSERT_TRUE(item) << path;
    EXPECT_EQ(drive().content(item->item_id), bytes) << path;
  }
  expect_queue_empty();
}

// A file this client holds elsewhere, moved into the folder by a colleague
// after the queue was narrowed and before the delete goes: the pass's pull
// shows it there, and the delete waits rather than take it. The next drain
// narrows it again, and what was synced goes.
TEST_F(FolderDeleteTest, AFileMovedInAfterTheNarrowingStaysOnTheServer) {
  const protocol::SyncItem kept = held_here(work_, "Docs/Work/kept.txt", "still here");
  after_the_narrowing([&] { ASSERT_TRUE(drive().move_item(kept.item_id, sub_.item_id, "kept.txt", "")); });
  const DrainReport held = delete_sub_and_drain();
  EXPECT_FALSE(held.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"Inner", ""},
                                                              {"Inner/z.txt", "z"},
                                                              {"kept.txt", "still here"},
                                                              {"x.txt", "x"},
                                                              {"y.txt", "y"}}));
  {
    auto engine = engine_->lock();
    EXPECT_TRUE(engine->failed_mutations().empty());
    EXPECT_EQ(engine->state().pending_mutations.size(), 1u);
  }

  const DrainReport narrowed = drain_queue(session(), *engine_);
  EXPECT_FALSE(narrowed.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"kept.txt", "still here"}}));
  expect_queue_empty();
}

// A file this client holds elsewhere, moved into the folder by a colleague
// after the pass's pull, just before the folder's delete goes: the server
// is asked what the folder holds before the delete is sent, the file is
// not what this client synced there, and the delete waits rather than take
// it with the folder. The next drain narrows it, and what was synced goes;
// nothing of this client's goes up again, and the file is known where the
// colleague put it.
TEST_F(FolderDeleteTest, AFileMovedInJustBeforeTheDeleteGoesStaysOnTheServer) {
  const protocol::SyncItem kept = held_here(work_, "Docs/Work/kept.txt", "still here");
  after_the_pass_pull([&] { ASSERT_TRUE(drive().move_item(kept.item_id, sub_.item_id, "kept.txt", "")); });
  const DrainReport held = delete_sub_and_drain();
  EXPECT_FALSE(held.failure);
  EXPECT_TRUE(held.send_again.empty());
  EXPECT_TRUE(deletes_sent().empty());
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"Inner", ""},
                                                              {"Inner/z.txt", "z"},
                                                              {"kept.txt", "still here"},
                                                              {"x.txt", "x"},
                                                              {"y.txt", "y"}}));

  const DrainReport narrowed = drain_queue(session(), *engine_);
  EXPECT_FALSE(narrowed.failure);
  EXPECT_TRUE(narrowed.send_again.empty());
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"kept.txt", "still here"}}));
  EXPECT_THAT(deletes_sent(), ::testing::Not(::testing::Contains(sub_.item_id)));
  expect_queue_empty();
  // The folder's pass brings it here where the colleague put it.
  auto engine = engine_->lock();
  const auto entry = engine->state().items.find(kept.item_id);
  ASSERT_NE(entry, engine->state().items.end());
  EXPECT_FALSE(entry->second.deleted);
  EXPECT_EQ(entry->second.path, "Docs/Work/Sub/kept.txt");
}

// A colleague moves a file and a folder this client holds beside Sub into
// it; the user, who never saw them there, deletes Sub and then renames
// both where they are here. The renames, queued after the delete, take
// them out of Sub on the server: they go up first, and the delete takes
// the folder as the user saw it. Sent in queue order, the delete took them
// with the folder, and the renames found them gone.
TEST_F(FolderDeleteTest, WhatTheUserRenamesAfterDeletingTheFolderGoesUpBeforeTheDelete) {
  const protocol::SyncItem file = held_here(work_, "Docs/Work/kept.txt", "still here");
  const auto folder = drive().create_folder(work_, "Kept");
  ASSERT_TRUE(folder);
  held_here(folder->item_id, "Docs/Work/Kept/k.txt", "in the folder");
  for (const std::string& id : {file.item_id, folder->item_id}) {
    ASSERT_TRUE(drive().move_item(id, sub_.item_id, id == file.item_id ? "kept.txt" : "Kept", ""));
  }
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{sub_.item_id, sub_.revision_id}));
  }
  struct Rename {
    std::string item_id;
    std::string from;
    std::string to;
  };
  const std::vector<Rename> renames = {{file.item_id, "Docs/Work/kept.txt", "Docs/Work/Renamed.txt"},
                                       {folder->item_id, "Docs/Work/Kept", "Docs/Work/RenamedFolder"}};
  for (const Rename& rename : renames) {
    std::filesystem::rename(local(rename.from), local(rename.to));
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{.item_id = rename.item_id,
                                                            .new_parent_item_id = work_,
                                                            .new_name = rename.to.substr(rename.to.rfind('/') + 1),
                                                            .expected_revision = std::nullopt}));
  }
  EXPECT_FALSE(drain_queue(session(), *engine_).failure);
  for (const auto& [path, bytes] : {std::pair{"/Docs/Work/Renamed.txt", "still here"},
                                    std::pair{"/Docs/Work/RenamedFolder/k.txt", "in the folder"}}) {
    const auto item = drive().item_at_path(path);
    ASSERT_TRUE(item) << path;
    EXPECT_EQ(drive().content(item->item_id), bytes) << path;
  }
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Sub"));
  expect_queue_empty();
}

// The user deletes Sub and then renames a file in Kept, a folder beside it,
// while a colleague moves Kept into Sub before this client has pulled that:
// the rename, queued after the delete, keeps the file in Kept, now in Sub
// on the server. The user never deleted it: the delete is narrowed around
// it, and only what was synced of Sub goes. Taken for synced (nothing is
// at its old name here), it went with Sub, and the rename found it gone.
TEST_F(FolderDeleteTest, AFileRenamedAfterTheFolderDeleteInAFolderAColleagueMovedInStays) {
  const auto kept = drive().create_folder(work_, "Kept");
  ASSERT_TRUE(kept);
  const protocol::SyncItem file = held_here(kept->item_id, "Docs/Work/Kept/k.txt", "in the folder");
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{sub_.item_id, sub_.revision_id}));
    std::filesystem::rename(local("Docs/Work/Kept/k.txt"), local("Docs/Work/Kept/K.txt"));
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{.item_id = file.item_id,
                                                            .new_parent_item_id = kept->item_id,
                                                            .new_name = "K.txt",
                                                            .expected_revision = file.revision_id}));
  }
  ASSERT_TRUE(drive().move_item(kept->item_id, sub_.item_id, "Kept", ""));
  EXPECT_FALSE(drain_queue(session(), *engine_).failure);
  const auto renamed = drive().item_at_path("/Docs/Work/Sub/Kept/K.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(drive().content(renamed->item_id), "in the folder");
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{}));
  expect_queue_empty();
}

// As above, but the rename is still on its way in the watcher as the
// delete is narrowed (around a colleague's new file in Sub): the file's
// empty place beside Sub does not say the user took it away, and it stays
// in Kept, now in Sub on the server, for the rename to take. Taken for
// synced, it went with Sub's narrowed delete, and the client then removed
// the renamed file here too, lost on both sides.
TEST_F(FolderDeleteTest, AFileWhoseRenameIsOnItsWayInAFolderAColleagueMovedInStays) {
  ASSERT_TRUE(drive().put_file(sub_.item_id, "new.txt", "a colleague's"));
  const auto kept = drive().create_folder(work_, "Kept");
  ASSERT_TRUE(kept);
  const protocol::SyncItem file = held_here(kept->item_id, "Docs/Work/Kept/k.txt", "in the folder");
  const protocol::SyncItem beside = held_here(kept->item_id, "Docs/Work/Kept/other.txt", "beside it");
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{sub_.item_id, sub_.revision_id}));
  }
  std::filesystem::rename(local("Docs/Work/Kept/k.txt"), local("Docs/Work/Kept/K.txt"));
  WatchBacklog watcher;
  watcher.record_sent();  // the rename's record, not taken yet
  ASSERT_TRUE(drive().move_item(kept->item_id, sub_.item_id, "Kept", ""));
  EXPECT_FALSE(drain_queue(session(), *engine_, &watcher).failure);

  const auto still = drive().get_item(file.item_id);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->deleted) << "the file a colleague moved in with its folder stays";
  EXPECT_EQ(still->path, "/Docs/Work/Sub/Kept/k.txt");
  EXPECT_FALSE(drive().get_item(beside.item_id)->deleted);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"new.txt", "a colleague's"}}))
      << "what was synced of Sub goes";
  EXPECT_THAT(deletes_sent(), ::testing::Not(::testing::Contains(sub_.item_id)));
}

// The user moves Inner out of Sub and then deletes Sub, with a colleague's
// new file in Sub: the move goes up first, and the narrowed delete takes
// the items the user deleted, not what the user moved out. Taken for a
// wholly synced folder of Sub, Inner was deleted by its id after the move,
// and z.txt was lost.
TEST_F(FolderDeleteTest, ANarrowedFolderDeleteLeavesWhatTheUserMovedOutOfItFirst) {
  ASSERT_TRUE(drive().put_file(sub_.item_id, "new.txt", "the colleague's new file"));
  ASSERT_NO_FATAL_FAILURE(move_inner_out_then_delete_sub());
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"new.txt", "the colleague's new file"}}));
}

// Without a colleague's change, the folder goes in one delete after the move.
TEST_F(FolderDeleteTest, AFolderDeleteAfterAMoveOutOfItGoesWhole) {
  ASSERT_NO_FATAL_FAILURE(move_inner_out_then_delete_sub());
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Sub"));
}

// The same for an empty folder removed here, and a folder a colleague moves
// into it just before its delete goes: the folder moved in holds a file
// this client has elsewhere, so nothing below the removed folder was
// synced here, and the next drain sends no delete at all.
TEST_F(FolderDeleteTest, AnEmptyFolderRemovedHereKeepsAFolderMovedInJustBeforeItsDeleteGoes) {
  const auto empty = drive().create_folder(work_, "Empty");
  ASSERT_TRUE(empty);
  const auto moved = drive().create_folder(work_, "Moved");
  ASSERT_TRUE(moved);
  held_here(moved->item_id, "Docs/Work/Moved/m.txt", "moved in");
  after_the_narrowing([&] { ASSERT_TRUE(drive().move_item(moved->item_id, empty->item_id, "Moved", "")); });
  EXPECT_FALSE(delete_and_drain(*empty, "Docs/Work/Empty").failure);
  EXPECT_FALSE(drain_queue(session(), *engine_).failure);
  const auto file = drive().item_at_path("/Docs/Work/Empty/Moved/m.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(drive().content(file->item_id), "moved in");
  expect_queue_empty();
}

// The user deletes the folder and then moves another folder onto its name,
// before either goes up: what is now at the folder's paths is the moved
// folder's, and the files synced there are gone here all the same. The
// delete takes the whole folder, and the move goes after it. Taken for
// files still here, those sharing a name with one in the moved folder
// stayed on the server with the folder, and the move found the name taken.
TEST_F(FolderDeleteTest, AFolderMovedOntoTheNameOfOneDeletedHereTakesItsPlace) {
  const auto other = drive().create_folder(work_, "Other");
  ASSERT_TRUE(other);
  const auto other_inner = drive().create_folder(other->item_id, "Inner");
  ASSERT_TRUE(other_inner);
  held_here(other->item_id, "Docs/Work/Other/x.txt", "the other x");
  held_here(other_inner->item_id, "Docs/Work/Other/Inner/z.txt", "the other z");
  ASSERT_NO_FATAL_FAILURE(delete_sub_then_move_onto_its_name(*other));
  // A refused move would put the folder aside here, which waits on the clock.
  const DrainReport report = on_clock([&] { return drain_queue(session(), *engine_); });
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{
                              {"Inner", ""}, {"Inner/z.txt", "the other z"}, {"x.txt", "the other x"}}));
  const auto moved = drive().item_at_path("/Docs/Work/Sub");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, other->item_id);
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Other"));
  expect_queue_empty();
}

// As above, while a colleague edits a file of the deleted folder and
// deletes the moved one: the edit narrows the delete, which still takes
// the files synced at the paths the moved folder's files stand at now. The
// moved folder being gone on the server does not make what it brought here
// the files synced there: taken for them, they stayed on the server, and
// came down again over nothing of the user's.
TEST_F(FolderDeleteTest, AFolderMovedOntoTheNameOfOneDeletedHereTakesItsPlaceAfterAColleagueDeletedIt) {
  const auto other = drive().create_folder(work_, "Other");
  ASSERT_TRUE(other);
  held_here(other->item_id, "Docs/Work/Other/x.txt", "the other x");
  ASSERT_NO_FATAL_FAILURE(delete_sub_then_move_onto_its_name(*other));
  ASSERT_TRUE(drive().put_file(sub_.item_id, "y.txt", "the colleague's edit"));
  ASSERT_TRUE(drive().delete_item(other->item_id, ""));
  const DrainReport report = on_clock([&] { return drain_queue(session(), *engine_); });
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"y.txt", "the colleague's edit"}}));
  expect_queue_empty();
}

// As above, with the colleague's delete of the moved folder pulled here
// before the user's move came: no move is queued, and what the moved
// folder brought stands at the paths of Sub's synced files with other
// bytes. Those are not the files synced there, which the user took away
// with Sub: the delete takes them all the same. Left alone, they stayed on
// the server and came down again over what the moved folder brought.
TEST_F(FolderDeleteTest, AFolderMovedOntoTheNameOfOneDeletedHereAndDeletedOnTheServerFirstTakesItsPlace) {
  const auto other = drive().create_folder(work_, "Other");
  ASSERT_TRUE(other);
  held_here(other->item_id, "Docs/Work/Other/x.txt", "the other x");
  ASSERT_TRUE(drive().put_file(sub_.item_id, "y.txt", "the colleague's edit"));
  ASSERT_TRUE(drive().delete_item(other->item_id, ""));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  std::filesystem::remove_all(local("Docs/Work/Sub"));
  std::filesystem::rename(local("Docs/Work/Other"), local("Docs/Work/Sub"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{sub_.item_id, sub_.revision_id}));
  }
  const DrainReport report = on_clock([&] { return drain_queue(session(), *engine_); });
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"y.txt", "the colleague's edit"}}));
  expect_queue_empty();
}

// The user removed the folder here while a colleague's new file in it
// narrowed the delete: the folder stays on the server for the file. Once
// the colleague deletes it, nothing of theirs is left, and the folder the
// user removed goes on the server too, with the emptied folder below it.
TEST_F(FolderDeleteTest, AFolderKeptForAColleaguesFileGoesOnceTheFileDoes) {
  const auto theirs = drive().put_file(sub_.item_id, "new.txt", "the colleague's new file");
  ASSERT_TRUE(theirs);
  EXPECT_FALSE(delete_sub_and_drain().failure);
  EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"new.txt", "the colleague's new file"}}));
  expect_queue_empty();

  ASSERT_TRUE(drive().delete_item(theirs->item_id, ""));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }
  EXPECT_FALSE(drain_queue(session(), *engine_).failure);
  EXPECT_FALSE(drive().item_at_path("/Docs/Work/Sub"));
  EXPECT_TRUE(drive().item_at_path("/Docs/Work"));
  expect_queue_empty();
}

// The user moves a folder "Other" held here beside Sub and deletes Sub; a
// colleague, meanwhile, moves the file in Other into Sub. The user only
// moved the file with its folder: it stays on the server, in Sub, for the
// folder's pass to bring here. Taken as a file the user removed, it went
// with Sub's delete and was lost on both sides.
class FolderDeleteAfterAFolderMoveTest : public FolderDeleteTest {
 protected:
  // `recorded_where_it_went`: the manifest has the file below the move's
  // landing (as the watcher records files moved with their folder), else
  // still at the folder's old place, where nothing is now.
  void expect_the_file_kept(bool recorded_where_it_went) {
    const auto other = drive().create_folder(work_, "Other");
    ASSERT_TRUE(other);
    const protocol::SyncItem kept = held_here(other->item_id, "Docs/Work/Other/kept.txt", "still here");
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine::pull_changes(*engine));
    }
    std::filesystem::rename(local("Docs/Work/Other"), local("Docs/Work/Moved"));
    if (recorded_where_it_went) {
      auto manifest = state_.manifest->lock();
      manifest->forget("Docs/Work/Other/kept.txt");
      manifest->record_content("Docs/Work/Moved/kept.txt", kept.revision_id, "still here");
    }
    {
      auto engine = engine_->lock();
      ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{.item_id = other->item_id,
                                                              .new_parent_item_id = work_,
                                                              .new_name = "Moved",
                                                              .expected_revision = std::nullopt}));
    }
    ASSERT_TRUE(drive().move_item(kept.item_id, sub_.item_id, "kept.txt", ""));

    EXPECT_FALSE(delete_sub_and_drain().failure);
    EXPECT_EQ(server_sub(), (std::map<std::string, std::string>{{"kept.txt", "still here"}}));
    EXPECT_TRUE(drive().item_at_path("/Docs/Work/Moved"));
    expect_queue_empty();
  }
};

TEST_F(FolderDeleteAfterAFolderMoveTest, AFileRecordedAtItsFoldersOldPlaceStaysInTheDeletedFolder) {
  expect_the_file_kept(false);
}

TEST_F(FolderDeleteAfterAFolderMoveTest, AFileRecordedWhereItsFolderWentStaysInTheDeletedFolder) {
  expect_the_file_kept(true);
}

}  // namespace
}  // namespace quenzil::app
