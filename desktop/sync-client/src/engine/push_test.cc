/*
 * Tests of the push operations against the fixture's sync server: each test builds an engine
 * (main_engine, whose saves stored_state() reads back; memory_engine; or failing_engine, whose
 * save fails), pushes through apply_mutation, repeat_mutation, move_item, delete_item or
 * abort_upload, and then checks three things. They are the server's content through drive(), the
 * calls recorded by requests(), and the engine's item map in memory and as stored. faults() makes
 * a chosen call fail, answer with a given reply or hold its answer back, so each error path can be
 * reached in turn.
 */
#include "sync-client/src/engine/push.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_pass.h"
#include "testing/engine/team_space_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::TeamSpaceTest;
using testkit::kTestNowMs;
using testkit::SyncMethod;

// Adds two helpers to the team-space fixture; the team space's folder shows as "Team" in the
// engine's paths.
class PushTest : public TeamSpaceTest {
 protected:
  // A queued upload of a new file: no item id and no base revision, so the server creates an item
  // under the team space. `content` becomes the bytes sent in pieces of `chunk_size`.
  store::QueuedUpload upload_of(std::string name, std::string content, uint64_t chunk_size) const {
    return store::QueuedUpload{
        .upload = {.item_id = std::nullopt,
                   .parent_item_id = space_id_,
                   .name = std::move(name),
                   .expected_base_revision = std::nullopt,
                   .mime_type = "text/plain"},
        .bytes = std::vector<uint8_t>(content.begin(), content.end()),
        .chunk_size = chunk_size, .stored = std::nullopt,
    };
  }

  // Counts the recorded requests of one method since the last requests().clear(), across every
  // engine of the test.
  size_t calls(SyncMethod method) { return requests().count(method); }
};

// Follows one upload through BeginUpload, UploadChunks, CommitUpload and the save, then checks the
// server's bytes, the entry's path and the stored state.
TEST_F(PushTest, AnUploadBeginsStreamsCommitsAndRecordsTheItem) {
  SyncEngine engine = main_engine();
  auto pushed = apply_mutation(engine, upload_of("notes.txt", "hello, world", 5));
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  ASSERT_TRUE(pushed->commit);
  ASSERT_TRUE(pushed->commit->item);
  EXPECT_TRUE(pushed->saved);
  const std::string id = pushed->commit->item->item_id;
  EXPECT_EQ(drive().content(id), "hello, world");
  EXPECT_EQ(engine.state().items.at(id).path, "Team/notes.txt");
  EXPECT_TRUE(stored_state().items.contains(id));
  // "hello, world" is 12 bytes in chunks of 5, so 5 + 5 + 2 gives three messages on the single
  // UploadChunks stream.
  EXPECT_EQ(requests().of(SyncMethod::kUploadChunks).at(0).messages.size(), 3u);
  EXPECT_EQ(calls(SyncMethod::kAbortUpload), 0u);
}

// Zero bytes still open the UploadChunks stream once, with no messages on it, and the commit
// yields an empty file.
TEST_F(PushTest, AnEmptyFileMakesAnEmptyStream) {
  SyncEngine engine = memory_engine();
  auto pushed = apply_mutation(engine, upload_of("empty.txt", "", 524'288));
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_EQ(calls(SyncMethod::kUploadChunks), 1u);
  EXPECT_TRUE(requests().of(SyncMethod::kUploadChunks).at(0).messages.empty());
  EXPECT_EQ(drive().content(pushed->commit->item->item_id), "");
}

// Each case fails after BeginUpload opened a session. The push must send AbortUpload exactly once,
// carrying the device context and the session id, and it must return the failing step's own error
// even though that abort fails as well.
TEST_F(PushTest, AFailureAfterBeginAbortsTheSessionAndReturnsTheStepsError) {
  struct Case {
    const char* what;
    uint64_t chunk_size;
    std::optional<SyncMethod> failing;
    std::string want_message;
    size_t want_chunk_calls;
    size_t want_commits;
  };
  // Chunk size 0 fails in the client before any stream is opened, so its error has no gRPC status
  // and no UploadChunks call is recorded. The other two carry the server's Unavailable status
  // unchanged.
  const Case cases[] = {
      {"chunk size 0", 0, std::nullopt, "chunk_size must be greater than zero", 0, 0},
      {"stream refused", 4, SyncMethod::kUploadChunks,
       "status: Unavailable, message: \"gone\", details: [], metadata: {}", 1, 0},
      {"commit refused", 4, SyncMethod::kCommitUpload,
       "status: Unavailable, message: \"gone\", details: [], metadata: {}", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the recorded calls so that each case counts only its own requests.
    requests().clear();
    if (c.failing) faults().fail_next(*c.failing, grpc::StatusCode::UNAVAILABLE, "gone");
    // The abort fails too: that must not change the result.
    faults().fail_next(SyncMethod::kAbortUpload, grpc::StatusCode::INTERNAL, "no");
    SyncEngine engine = memory_engine();
    auto pushed = apply_mutation(engine, upload_of("a.txt", "content", c.chunk_size));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), c.want_message);
    // Only errors that come back from the server carry a gRPC status.
    EXPECT_EQ(pushed.error().grpc_status().has_value(), c.failing.has_value());
    EXPECT_EQ(calls(SyncMethod::kUploadChunks), c.want_chunk_calls);
    EXPECT_EQ(calls(SyncMethod::kCommitUpload), c.want_commits);
    ASSERT_EQ(calls(SyncMethod::kAbortUpload), 1u);
    const auto abort = requests().of(SyncMethod::kAbortUpload).at(0).message_as<pb::AbortUploadRequest>();
    EXPECT_EQ(abort.context().device_id(), "dev-1");
    EXPECT_FALSE(abort.upload_session_id().empty());
    // A failed upload leaves no entry behind in the item map.
    EXPECT_TRUE(engine.state().items.empty());
  }
}

// With BeginUpload refused there is no session to abort, so that single request is the only one
// recorded.
TEST_F(PushTest, AFailedBeginSendsNothingElse) {
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::PERMISSION_DENIED, "no");
  SyncEngine engine = memory_engine();
  auto pushed = apply_mutation(engine, upload_of("a.txt", "content", 4));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().grpc_status()->code, grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(requests().all().size(), 1u);
}

// The server has committed the upload but the save fails. The push still succeeds, reporting the
// failure in `saved`; no abort is sent, and the item is in memory and on the server.
TEST_F(PushTest, ACommittedUploadIsAPushDoneEvenWhenTheSaveFails) {
  SyncEngine engine = failing_engine();
  auto pushed = apply_mutation(engine, upload_of("a.txt", "content", 4));
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_FALSE(pushed->saved);
  EXPECT_EQ(calls(SyncMethod::kAbortUpload), 0u);
  EXPECT_TRUE(engine.state().items.contains(pushed->commit->item->item_id));
  EXPECT_TRUE(drive().item_at_path("/Team/a.txt").has_value());
}

// The same rule applies to a created folder: the server's change counts as done even though the
// save failed.
TEST_F(PushTest, ACreatedFolderIsAPushDoneEvenWhenTheSaveFails) {
  SyncEngine engine = failing_engine();
  auto pushed = apply_mutation(engine, store::CreateFolderInput{space_id_, "Reports"});
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_FALSE(pushed->saved);
  const auto folder = drive().item_at_path("/Team/Reports");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(engine.state().items.contains(folder->item_id));
}

// The upload is based on the first revision while the server already holds a second. The commit
// comes back as a conflicted copy, with a reason that names both revisions, and BeginUpload
// carried the base revision.
TEST_F(PushTest, ACommitOfAConflictedCopyComesBackWithItsReason) {
  auto file = drive().put_file(space_id_, "doc.txt", "v1");
  ASSERT_TRUE(file);
  ASSERT_TRUE(drive().put_file(space_id_, "doc.txt", "v2"));
  store::QueuedUpload upload = upload_of("doc.txt", "mine", 4);
  upload.upload.item_id = file->item_id;
  upload.upload.expected_base_revision = file->revision_id;
  SyncEngine engine = memory_engine();
  auto pushed = apply_mutation(engine, upload);
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_EQ(pushed->commit->outcome, protocol::kCommitOutcomeConflictedCopy);
  EXPECT_EQ(pushed->commit->conflict_reason,
            "the upload was based on revision " + file->revision_id +
                " but the item is at revision " + drive().get_item(file->item_id)->revision_id);
  const auto request = requests().of(SyncMethod::kBeginUpload).at(0);
  EXPECT_EQ(request.message_as<pb::BeginUploadRequest>().expected_base_revision(),
            file->revision_id);
}

// The local state set up before the move has a pinned folder and a hydrated file of 3 bytes below
// it. The move must rewrite every path under the old one and keep that local state.
TEST_F(PushTest, AFolderMoveRepathsItsChildrenAndKeepsLocalState) {
  auto docs = drive().create_folder(space_id_, "Docs");
  ASSERT_TRUE(docs);
  auto sub = drive().create_folder(docs->item_id, "Sub");
  auto file = drive().put_file(sub->item_id, "a.txt", "abc");
  auto archive = drive().create_folder(space_id_, "Archive");
  ASSERT_TRUE(sub && file && archive);
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  ASSERT_TRUE(engine.set_pinned(docs->item_id, true));
  ASSERT_TRUE(engine.mark_hydrated(file->item_id, 3, kTestNowMs));
  const store::LocalItemState before = engine.state().items.at(docs->item_id);
  ASSERT_EQ(before.hydration_status, store::HydrationStatus::Pinned);

  auto pushed = apply_mutation(engine, store::MoveRequest{docs->item_id, archive->item_id,
                                                          "Old Docs", docs->revision_id});
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_TRUE(pushed->saved);

  // Checks the in-memory state and the stored state alike, since the move must be saved as well as
  // applied.
  for (const store::LocalSyncState& state : {engine.state(), stored_state()}) {
    const auto& moved = state.items.at(docs->item_id);
    EXPECT_EQ(moved.path, "Team/Archive/Old Docs");
    EXPECT_EQ(moved.hydration_status, store::HydrationStatus::Pinned);
    EXPECT_EQ(moved.local_size_bytes, before.local_size_bytes);
    EXPECT_EQ(moved.last_accessed_at_ms, before.last_accessed_at_ms);
    EXPECT_EQ(state.items.at(sub->item_id).path, "Team/Archive/Old Docs/Sub");
    EXPECT_EQ(state.items.at(file->item_id).path, "Team/Archive/Old Docs/Sub/a.txt");
    EXPECT_EQ(state.items.at(file->item_id).local_size_bytes, 3u);
    // The new parent's own entry lies outside the moved subtree and keeps its path.
    EXPECT_EQ(state.items.at(archive->item_id).path, "Team/Archive");
  }
  const auto request = requests().of(SyncMethod::kMoveItem).at(0).message_as<pb::MoveItemRequest>();
  EXPECT_EQ(request.new_parent_item_id(), archive->item_id);
  EXPECT_EQ(request.new_name(), "Old Docs");
  // The request carries the new parent, the new name and the revision the move was made against.
  EXPECT_EQ(request.expected_revision(), docs->revision_id);
}

// A colleague's edit reached the server after the user's rename was
// queued: the rename still goes, and the edit arrives under the new name.
// A move of an item at the revision the user had, refused for another
// reason, stays refused.
TEST_F(PushTest, AMoveMadeBeforeAColleaguesEditGoesAtTheServersRevision) {
  // The engine pulls the file at its first revision; then a second put, the colleague's edit,
  // moves the server's item ahead.
  auto file = drive().put_file(space_id_, "a.txt", "as the user had it");
  ASSERT_TRUE(file);
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  auto edited = drive().put_file(space_id_, "a.txt", "the colleague's edit");
  ASSERT_TRUE(edited);
  // Different revisions are needed here; otherwise the first MoveItem would not be refused and no
  // second attempt would be seen.
  ASSERT_NE(edited->revision_id, file->revision_id);

  auto pushed = apply_mutation(engine, store::MoveRequest{file->item_id, space_id_, "A.txt", file->revision_id});
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  const auto moved = drive().item_at_path("/Team/A.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, file->item_id);
  EXPECT_EQ(drive().content(moved->item_id), "the colleague's edit");
  EXPECT_EQ(engine.state().items.at(file->item_id).path, "Team/A.txt");
  EXPECT_EQ(engine.state().items.at(file->item_id).revision_id, edited->revision_id);
  const auto sent = requests().of(SyncMethod::kMoveItem);
  // Two MoveItem calls are expected: the first, at the stale revision, is refused; the second goes
  // at the revision the server reported.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].message_as<pb::MoveItemRequest>().expected_revision(), edited->revision_id);

  // This refusal hits a move already made at the server's revision, so there is no retry; 3 counts
  // the two calls above plus this one. The file keeps its earlier name.
  faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::FAILED_PRECONDITION, "name taken");
  auto refused = apply_mutation(engine, store::MoveRequest{file->item_id, space_id_, "B.txt", edited->revision_id});
  ASSERT_FALSE(refused);
  EXPECT_EQ(requests().count(SyncMethod::kMoveItem), 3u) << "sent once: the revision was the server's";
  EXPECT_TRUE(drive().item_at_path("/Team/A.txt"));
}

// No pull came first, so the engine has no entry for the file. The entry made from the server's
// item comes out as Hydrated.
TEST_F(PushTest, MovingAnItemWithoutEntryRecordsItAsNew) {
  auto file = drive().put_file(space_id_, "a.txt", "abc");
  ASSERT_TRUE(file);
  SyncEngine engine = memory_engine();
  auto moved = move_item(engine, store::MoveRequest{file->item_id, "", "b.txt", std::nullopt});
  ASSERT_TRUE(moved) << base::format_error_chain(moved.error());
  EXPECT_EQ(moved->value.name, "b.txt");
  const auto& entry = engine.state().items.at(file->item_id);
  EXPECT_EQ(entry.path, "Team/b.txt");
  EXPECT_EQ(entry.hydration_status, store::HydrationStatus::Hydrated);
  // A move request with no revision goes out with an unset (default) expected_revision field.
  EXPECT_EQ(requests().of(SyncMethod::kMoveItem).at(0).message_as<pb::MoveItemRequest>()
                .expected_revision(),
            "");
}

// An empty MoveItemResponse carries no item: the push fails with its own message and the whole
// state compares equal to the state before the call.
TEST_F(PushTest, AMoveReplyWithoutItemFailsAndKeepsTheEntry) {
  auto file = drive().put_file(space_id_, "a.txt", "abc");
  ASSERT_TRUE(file);
  SyncEngine engine = memory_engine();
  ASSERT_TRUE(pull_changes(engine));
  const store::LocalSyncState before = engine.state();
  faults().reply_with(SyncMethod::kMoveItem, pb::MoveItemResponse());
  auto pushed = apply_mutation(engine, store::MoveRequest{file->item_id, "", "b.txt", std::nullopt});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(), "sync server returned no moved item payload");
  EXPECT_EQ(engine.state(), before);
}

// A confirmed delete removes the entry from memory and from the stored state, and sends the queued
// revision as the expected revision.
TEST_F(PushTest, ADeleteRemovesTheEntryAndADeleteNotDoneIsAFailure) {
  auto file = drive().put_file(space_id_, "a.txt", "abc");
  ASSERT_TRUE(file);
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  ASSERT_TRUE(engine.state().items.contains(file->item_id));

  auto pushed = apply_mutation(engine, store::DeleteRequest{file->item_id, file->revision_id});
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  EXPECT_FALSE(engine.state().items.contains(file->item_id));
  EXPECT_FALSE(stored_state().items.contains(file->item_id));
  EXPECT_EQ(requests().of(SyncMethod::kDeleteItem).at(0).message_as<pb::DeleteItemRequest>()
                .expected_revision(),
            file->revision_id);

  // The server deleted it already: it answers `deleted` false.
  ASSERT_TRUE(pull_changes(engine));
  // This state is taken after a pull, so the two deletes that follow can be checked to change
  // nothing.
  const store::LocalSyncState before = engine.state();
  // Called directly, delete_item reports `deleted` false as a value, not as an error.
  // apply_mutation turns that same answer into a failure with no gRPC status.
  auto direct = delete_item(engine, store::DeleteRequest{file->item_id, std::nullopt});
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->value);
  auto again = apply_mutation(engine, store::DeleteRequest{file->item_id, std::nullopt});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sync server did not delete item " + file->item_id);
  EXPECT_FALSE(again.error().grpc_status().has_value());
  // Neither refused delete touched the item map.
  EXPECT_EQ(engine.state(), before);
}

// A delete the upload watch holds back never reaches the server, and fails
// as one to try again (no gRPC status); one it lets go is sent as before.
TEST_F(PushTest, ADeleteTheWatchHoldsBackIsNotSent) {
  // A folder and a file, so that the watch can hold one delete back and let the other go.
  auto folder = drive().create_folder(space_id_, "Sub");
  ASSERT_TRUE(folder);
  auto file = drive().put_file(space_id_, "a.txt", "abc");
  ASSERT_TRUE(file);
  SyncEngine engine = main_engine();
  ASSERT_TRUE(pull_changes(engine));
  std::vector<std::string> asked;
  UploadWatch watch;
  // The check returns a reason to hold a delete back, or nullopt to let it go, and records every
  // id it is asked about.
  watch.delete_check = [&](const std::string& item_id) -> std::optional<std::string> {
    asked.push_back(item_id);
    if (item_id == folder->item_id) return "a colleague's file is in it";
    return std::nullopt;
  };
  engine.set_upload_watch(std::move(watch));

  auto held = apply_mutation(engine, store::DeleteRequest{folder->item_id, folder->revision_id});
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().message().find("a colleague's file is in it"), std::string::npos) << held.error().message();
  EXPECT_FALSE(held.error().grpc_status().has_value());
  // A held-back delete is not a final failure, so the change can be tried again later.
  EXPECT_FALSE(is_final_push_failure(held.error()));
  EXPECT_EQ(calls(SyncMethod::kDeleteItem), 0u);
  EXPECT_TRUE(drive().item_at_path("/Team/Sub"));
  EXPECT_TRUE(engine.state().items.contains(folder->item_id));
  // Asked again after an earlier attempt, it still holds the delete back.
  auto repeated = repeat_mutation(engine, store::DeleteRequest{folder->item_id, folder->revision_id});
  // repeat_mutation consults the watch as well: still no DeleteItem is sent, and the folder stays
  // on the server.
  ASSERT_FALSE(repeated);
  EXPECT_EQ(calls(SyncMethod::kDeleteItem), 0u);
  EXPECT_TRUE(drive().item_at_path("/Team/Sub"));

  auto let_go = apply_mutation(engine, store::DeleteRequest{file->item_id, file->revision_id});
  ASSERT_TRUE(let_go) << base::format_error_chain(let_go.error());
  EXPECT_EQ(calls(SyncMethod::kDeleteItem), 1u);
  EXPECT_FALSE(drive().item_at_path("/Team/a.txt"));
  // The watch was asked once per attempt: twice for the folder (apply, then repeat) and once for
  // the file.
  EXPECT_EQ(asked, (std::vector<std::string>{folder->item_id, folder->item_id, file->item_id}));
}

// A confirmed delete of an item the engine has no entry for still tries the save; failing_engine
// makes that save fail, which shows in `saved`.
TEST_F(PushTest, ADeleteOfAnItemWithoutEntryStillSaves) {
  auto file = drive().put_file(space_id_, "a.txt", "abc");
  ASSERT_TRUE(file);
  SyncEngine engine = failing_engine();
  auto deleted = delete_item(engine, store::DeleteRequest{file->item_id, std::nullopt});
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->value);
  EXPECT_FALSE(deleted->saved);  // the save was tried, and this engine cannot save
}

// The session is opened on the server directly. The first abort closes it and answers true; the
// second finds no session and answers false, without an error.
TEST_F(PushTest, AbortUploadGivesTheServersAnswer) {
  SyncEngine engine = memory_engine();
  testkit::UploadStart start;
  start.parent_item_id = space_id_;
  start.name = "x";
  auto session = drive().begin_upload(start);
  ASSERT_TRUE(session);
  auto aborted = abort_upload(engine, *session);
  ASSERT_TRUE(aborted);
  EXPECT_TRUE(*aborted);
  EXPECT_EQ(drive().open_upload_count(), 0u);
  auto again = abort_upload(engine, *session);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// While UploadChunks is held at the server, the transfer is listed with all of its bytes sent.
// Once the call ends, the listing is removed even though the push failed.
TEST_F(PushTest, AWatchedUploadIsListedWhileItIsSentAndGoneAfter) {
  auto transfers = std::make_shared<Transfers>();
  SyncEngine engine = memory_engine();
  engine.set_upload_watch(UploadWatch{.transfers = transfers, .throttle = nullptr, .limit_bps = nullptr});
  // The server holds its answer back once it has every chunk: the upload is
  // then listed with every byte sent.
  faults().delay_next(SyncMethod::kUploadChunks, std::chrono::seconds(60));
  const store::QueuedUpload upload = upload_of("notes.txt", std::string(1'200'000, 'n'), 524'288);
  // The push runs on another thread so that this thread can read the transfer list while the push
  // blocks. The lambda captures by reference, which is sound only because get() is called before
  // the test returns.
  auto pushed = std::async(std::launch::async, [&] { return apply_mutation(engine, upload); });
  // Waits until the server has recorded the chunk stream, that is, until every chunk has been
  // sent.
  ASSERT_TRUE(requests().wait_for_count(SyncMethod::kUploadChunks, 1, std::chrono::seconds(20)));
  const auto shown = transfers->snapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.begin()->second, (TransferProgress{.name = "notes.txt",
                                                     .detail = std::nullopt,
                                                     .done_bytes = 1'200'000,
                                                     .total_bytes = 1'200'000,
                                                     .direction = TransferDirection::Upload}));
  // Stopping the server ends the held call, so the push returns an error and get() does not wait
  // out the 60-second delay.
  server_->stop();
  EXPECT_FALSE(pushed.get());
  EXPECT_TRUE(transfers->snapshot().empty());
}

// With a manual clock and a limit of 100 000 bytes/s, the 1 200 000 bytes go in chunks of 524 288.
// After the first chunk the throttle makes the upload wait on the clock, and cancelling must end
// that wait.
TEST_F(PushTest, AnUploadUnderALimitIsPacedAndTheStopEndsItsWait) {
  auto clock = std::make_shared<base::ManualClock>(10'000);
  auto transfers = std::make_shared<Transfers>();
  SyncEngine engine = memory_engine();
  engine.set_upload_watch(UploadWatch{.transfers = transfers,
                                      .throttle = std::make_shared<TransferThrottle>(clock),
                                      .limit_bps = [] { return uint64_t{100'000}; }});
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  engine.client().set_cancel_token(stop);
  // 1.2 MB at 100 kB/s: after its first chunk the upload waits for the limit.
  const store::QueuedUpload upload = upload_of("big.bin", std::string(1'200'000, 'b'), 524'288);
  auto pushed = std::async(std::launch::async, [&] { return apply_mutation(engine, upload); });
  // Waits until one thread is blocked on the manual clock; the transfer then shows exactly one
  // chunk sent.
  ASSERT_TRUE(clock->await_blocked(1));
  EXPECT_EQ(transfers->snapshot().begin()->second.done_bytes, 524'288u);
  stop.cancel();
  auto outcome = pushed.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "big.bin upload was cancelled");
  EXPECT_TRUE(transfers->snapshot().empty());
  EXPECT_EQ(calls(SyncMethod::kCommitUpload), 0u);
  // The clock was never advanced, so the wait ended because of the cancel and not because time
  // passed; no commit follows.
  EXPECT_EQ(clock->steady_ms(), 10'000u);
}

}  // namespace
}  // namespace quenzil::engine
