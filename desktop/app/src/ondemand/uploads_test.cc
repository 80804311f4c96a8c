/*
 * Tests the upload helpers against the fixture's in-memory server. The fixture records each
 * request and can fail the next call of a chosen method. send_file_content is checked for its
 * BeginUpload fields, the chunks' session, offsets and sizes, the stored bytes, the engine's map
 * and the transfer list. Table tests cover is_item_gone, session_error and commit_outcome_item.
 */
#include "app/src/ondemand/uploads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log/log_capture.h"
#include "sync-client/src/protocol/grpc_status_text.h"
#include "testing/engine/team_space_test_fixture.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using quenzil::testkit::SyncMethod;

// Content whose every position differs from its neighbours', so a chunk
// sent at the wrong offset shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

class UploadsTest : public quenzil::testkit::TeamSpaceTest {
 protected:
  LocalContent local_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.file(name);
    // Written in binary mode so the bytes reach disk unchanged. read_file_contents then gives the
    // LocalContent that send_file_content reads piece by piece.
    std::ofstream(path, std::ios::binary) << bytes;
    auto content = read_file_contents(base::posix_file_system(), path.string());
    EXPECT_TRUE(content) << content.error().message();
    return std::move(content).value();
  }

  // One transfer list per test; each check expects it empty once send_file_content has returned.
  std::shared_ptr<engine::Transfers> transfers_ = std::make_shared<engine::Transfers>();
};

TEST_F(UploadsTest, SendsTheFileInPiecesAtRunningOffsetsAndCommitsIt) {
  engine::SyncEngine engine = memory_engine();
  // Two full pieces and a 1000-byte tail, so the upload takes three chunks, the last one short.
  const std::string bytes = patterned(2 * kContentPieceBytes + 1000);
  const LocalContent content = local_file("big.bin", bytes);

  auto committed = send_file_content(engine, transfers_, new_file("big.bin"), content, "big.bin");
  ASSERT_TRUE(committed) << committed.error().message();

  const auto begin = requests().of(SyncMethod::kBeginUpload).at(0).message_as<pb::BeginUploadRequest>();
  EXPECT_EQ(begin.context().device_id(), "dev-1");
  // A new file has no item id and no base revision yet; both go out as empty strings.
  EXPECT_EQ(begin.item_id(), "");
  EXPECT_EQ(begin.parent_item_id(), space_id_);
  EXPECT_EQ(begin.name(), "big.bin");
  EXPECT_EQ(begin.expected_base_revision(), "");
  EXPECT_EQ(begin.mime_type(), "text/plain");

  const std::vector<pb::UploadChunkRequest> chunks = sent_chunks();
  ASSERT_EQ(chunks.size(), 3u);
  const uint64_t want_offsets[] = {0, kContentPieceBytes, 2 * kContentPieceBytes};
  const uint64_t want_sizes[] = {kContentPieceBytes, kContentPieceBytes, 1000};
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].upload_session_id(), chunks[0].upload_session_id());
    EXPECT_EQ(chunks[i].offset(), want_offsets[i]);
    EXPECT_EQ(chunks[i].data().size(), want_sizes[i]);
  }
  EXPECT_FALSE(chunks[0].upload_session_id().empty());
  EXPECT_EQ(requests().of(SyncMethod::kCommitUpload).at(0).message_as<pb::CommitUploadRequest>().upload_session_id(),
            chunks[0].upload_session_id());
  ASSERT_TRUE(committed->value.item);
  // The server's stored bytes equal the patterned original, so no piece was lost, repeated or sent
  // at a wrong offset.
  EXPECT_EQ(drive().content(committed->value.item->item_id), bytes);
  // The engine recorded the committed item, and the transfer is over.
  EXPECT_TRUE(engine.state().items.contains(committed->value.item->item_id));
  EXPECT_TRUE(transfers_->snapshot().empty());
}

TEST_F(UploadsTest, AnEmptyFileIsCommittedWithoutAnyChunk) {
  engine::SyncEngine engine = memory_engine();
  const LocalContent content = local_file("empty.txt", "");
  auto committed = send_file_content(engine, transfers_, new_file("empty.txt"), content, "empty.txt");
  ASSERT_TRUE(committed) << committed.error().message();
  // The first read returns 0, so the loop ends before any write and the stream is finished empty.
  EXPECT_TRUE(sent_chunks().empty());
  ASSERT_TRUE(committed->value.item);
  EXPECT_EQ(drive().content(committed->value.item->item_id), "");
}

TEST_F(UploadsTest, ASaveThatFailsAfterTheCommitIsReportedBesideTheServersAnswer) {
  engine::SyncEngine engine = failing_engine();
  const LocalContent content = local_file("a.txt", "hello");
  auto committed = send_file_content(engine, transfers_, new_file("a.txt"), content, "a.txt");
  ASSERT_TRUE(committed) << committed.error().message();
  // The save failure shows only in `saved`. The call still succeeds, the server holds the bytes,
  // and the engine's map has the item.
  EXPECT_FALSE(committed->saved);
  ASSERT_TRUE(committed->value.item);
  EXPECT_EQ(drive().content(committed->value.item->item_id), "hello");
  EXPECT_TRUE(engine.state().items.contains(committed->value.item->item_id));
}

TEST_F(UploadsTest, EachFailingStepNamesItselfAndKeepsTheServersStatus) {
  struct Case { SyncMethod method; std::string prefix; };
  // Each case fails one step with PermissionDenied. The prefix shows which wrapper named the
  // failure, and the status survives because it is not NotFound.
  const Case cases[] = {
      {SyncMethod::kBeginUpload, "begin_upload failed: status: PermissionDenied"},
      {SyncMethod::kUploadChunks, "upload_bytes failed: status: PermissionDenied"},
      {SyncMethod::kCommitUpload, "commit_upload failed: status: PermissionDenied"},
  };
  // One engine and file serve every case; fail_next affects only the next call of its method, so
  // each case fails exactly one step.
  engine::SyncEngine engine = memory_engine();
  const LocalContent content = local_file("a.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    faults().fail_next(c.method, grpc::StatusCode::PERMISSION_DENIED, "no");
    auto committed = send_file_content(engine, transfers_, new_file("a.txt"), content, "a.txt");
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().message().starts_with(c.prefix)) << committed.error().message();
    ASSERT_TRUE(committed.error().grpc_status());
    EXPECT_EQ(committed.error().grpc_status()->code, grpc::StatusCode::PERMISSION_DENIED);
    // The list is empty even when the chunk stream or the commit failed partway.
    EXPECT_TRUE(transfers_->snapshot().empty());
  }
  // No session was aborted: the failed ones are left to the server.
  EXPECT_EQ(requests().count(SyncMethod::kAbortUpload), 0u);
}

TEST(IsItemGone, DecidesOnTheServersStatusCodeAloneNeverOnText) {
  struct Case { std::string name; base::Error error; bool want; };
  // NotFound counts when it comes straight from the server, through write_error's context, or as a
  // cause. It does not count once session_error has dropped it, and the text alone never decides.
  const Case cases[] = {
      {"NotFound from the server", protocol::status_error(grpc::StatusCode::NOT_FOUND, "sync item not found"), true},
      {"NotFound kept through the write's context",
       write_error("get_item failed", protocol::status_error(grpc::StatusCode::NOT_FOUND, "gone")), true},
      {"NotFound as a cause", base::Error("outer", protocol::status_error(grpc::StatusCode::NOT_FOUND, "x")), true},
      {"NotFound of an expired upload session",
       session_error("commit_upload failed", protocol::status_error(grpc::StatusCode::NOT_FOUND, "no session")), false},
      {"a local path that says NotFound",
       base::Error("read contents /home/u/Quenzil/Team/NotFound.txt: Permission denied"), false},
      {"the server's words under another code",
       protocol::status_error(grpc::StatusCode::INTERNAL, "sync item not found"), false},
      {"another refusal", protocol::status_error(grpc::StatusCode::FAILED_PRECONDITION, "NotFound"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_item_gone(c.error), c.want);
  }
}

TEST(SessionError, KeepsEveryStatusButTheSessionsNotFound) {
  const base::Error not_found = protocol::status_error(grpc::StatusCode::NOT_FOUND, "x");
  const base::Error lost = session_error("upload_bytes failed", not_found);
  // Only the status is dropped; the message is the same as write_error's. Any other code, such as
  // Unavailable, is kept.
  EXPECT_EQ(lost.message(), write_error("upload_bytes failed", not_found).message());
  EXPECT_FALSE(lost.grpc_status());
  const base::Error busy =
      session_error("commit_upload failed", protocol::status_error(grpc::StatusCode::UNAVAILABLE, "later"));
  ASSERT_TRUE(busy.grpc_status());
  EXPECT_EQ(busy.grpc_status()->code, grpc::StatusCode::UNAVAILABLE);
}

TEST(CommitOutcomeItem, ReadsTheCommitsAnswer) {
  protocol::SyncItem item;
  item.item_id = "f1";
  item.revision_id = "r2";
  struct Case {
    std::string name;
    protocol::CommitUploadResponse answer;
    bool conflicted;
  };
  const Case cases[] = {
      {"a new revision", {.outcome = 2, .item = item, .applied_revision_id = "ignored", .conflict_reason = ""}, false},
      {"a conflicted copy", {.outcome = 3, .item = item, .applied_revision_id = "", .conflict_reason = "moved on"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    auto result = commit_outcome_item(c.answer, "plan.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->item, item);
    EXPECT_EQ(result->conflicted_copy, c.conflicted);
    EXPECT_EQ(result->conflict_reason, c.answer.conflict_reason);
    EXPECT_TRUE(result->applied);
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
      if (line.level == log::Level::Warn) warnings.push_back(line.message);
    }
    if (c.conflicted) {
      // Exactly one warning, naming the display name and the conflict reason; a plain commit logs
      // none.
      EXPECT_EQ(warnings, std::vector<std::string>{"provider: 'plan.txt' was stored as a conflicted copy (moved on)"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(CommitOutcomeItem, AnAnswerWithoutAnItemFails) {
  // With no item in the answer, the write fails and its message names the display name.
  auto result = commit_outcome_item(protocol::CommitUploadResponse{.outcome = 2, .item = std::nullopt, .applied_revision_id = "", .conflict_reason = ""}, "plan.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "server committed 'plan.txt' without returning an item");
}

}  // namespace
}  // namespace quenzil::app
