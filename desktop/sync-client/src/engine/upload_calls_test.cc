/*
 * Tests the three upload calls and watched_upload against the team-space fixture's drive. The
 * checks look at the requests the fixture records, the chunks the drive received and what the
 * engine's state holds afterwards. Most tests run begin_upload, then upload_bytes, then
 * commit_upload on one session, which is the order the calls need. A few call one step alone, with
 * a made-up session id or a canned reply. Progress callbacks record the totals they are told,
 * which shows both the per-chunk running total and where a stream stops.
 */
#include "sync-client/src/engine/upload_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sync-client/src/engine/upload_chunks.h"
#include "testing/engine/team_space_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::TeamSpaceTest;
using testkit::SyncMethod;

using namespace std::chrono_literals;

// Content whose every position differs from its neighbours', so a chunk
// sent at the wrong offset shows.
std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// A byte-for-byte copy into a string, so it can be compared with the content the drive returns as
// text.
std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

using UploadCallsTest = TeamSpaceTest;

// A new file has no item id or base revision, so both go as empty text. The device id, platform
// and version checked here are the ones the fixture's engine is built with, and the drive counts
// one open session afterwards.
TEST_F(UploadCallsTest, BeginUploadSendsTheContextAndEmptyTextsForANewFile) {
  SyncEngine engine = memory_engine();
  auto session = begin_upload(engine, new_file("a.txt"));
  ASSERT_TRUE(session) << base::format_error_chain(session.error());
  EXPECT_FALSE(session->empty());
  const auto request =
      requests().of(SyncMethod::kBeginUpload).at(0).message_as<pb::BeginUploadRequest>();
  EXPECT_EQ(request.context().device_id(), "dev-1");
  EXPECT_EQ(request.context().platform(), "Windows");
  EXPECT_EQ(request.context().client_version(), "0.1.0");
  EXPECT_EQ(request.item_id(), "");
  EXPECT_EQ(request.expected_base_revision(), "");
  EXPECT_EQ(request.parent_item_id(), space_id_);
  EXPECT_EQ(request.name(), "a.txt");
  EXPECT_EQ(request.mime_type(), "text/plain");
  EXPECT_EQ(drive().open_upload_count(), 1u);
}

// 1,200,000 bytes in chunks of 524,288 gives 524,288 + 524,288 + 151,424, where 151,424 is
// 1,200,000 − 1,048,576. That makes three chunks at offsets 0, 524,288 and 1,048,576, and progress
// is told the running totals, the last equal to the whole content.
TEST_F(UploadCallsTest, ChunksGoWithRunningOffsetsAndProgressIsTheRunningTotal) {
  SyncEngine engine = memory_engine();
  const std::vector<uint8_t> content = patterned(1'200'000);
  auto session = begin_upload(engine, new_file("big.bin"));
  ASSERT_TRUE(session);
  std::vector<uint64_t> progress;
  auto reply = upload_bytes(engine, *session, content, kUploadChunkSize,
                            [&progress](uint64_t total) -> base::Status {
                              progress.push_back(total);
                              return {};
                            });
  ASSERT_TRUE(reply) << base::format_error_chain(reply.error());
  EXPECT_EQ(reply->bytes_received, 1'200'000u);
  EXPECT_EQ(progress, (std::vector<uint64_t>{524'288, 1'048'576, 1'200'000}));

  const auto chunks = sent_chunks();
  ASSERT_EQ(chunks.size(), 3u);
  const uint64_t want_offsets[] = {0, 524'288, 1'048'576};
  const size_t want_sizes[] = {524'288, 524'288, 151'424};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].upload_session_id(), *session);
    EXPECT_EQ(chunks[i].offset(), want_offsets[i]);
    EXPECT_EQ(chunks[i].data().size(), want_sizes[i]);
  }
  // Committing after every chunk makes the drive hold exactly the patterned bytes, which shows the
  // offsets put them back in order.
  auto committed = commit_upload(engine, *session);
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->value.item);
  EXPECT_EQ(drive().content(committed->value.item->item_id), as_text(content));
}

// The callback fails once the total reaches 1,000,000. The first total, 524,288, passes and the
// second, 1,048,576, fails, and that error comes back as the upload's own error.
TEST_F(UploadCallsTest, AProgressErrorEndsTheStreamUnfinished) {
  SyncEngine engine = memory_engine();
  auto session = begin_upload(engine, new_file("cut.bin"));
  ASSERT_TRUE(session);
  std::vector<uint64_t> told;
  auto reply = upload_bytes(engine, *session, patterned(1'200'000), kUploadChunkSize,
                            [&told](uint64_t total) -> base::Status {
                              told.push_back(total);
                              if (total < 1'000'000) return {};
                              return base::fail("stopped at " + std::to_string(total));
                            });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "stopped at 1048576");
  // The third chunk is never read, let alone sent.
  EXPECT_EQ(told, (std::vector<uint64_t>{524'288, 1'048'576}));
}

// The chunk size of 0 fails the planning step before the stream is opened. So the fixture records
// no request at all, progress is never called, and the made-up session id is never sent.
TEST_F(UploadCallsTest, AChunkSizeOfZeroFailsBeforeAnyCall) {
  SyncEngine engine = memory_engine();
  std::vector<uint64_t> progress;
  auto reply = upload_bytes(engine, "up-1", patterned(10), 0,
                            [&progress](uint64_t total) -> base::Status {
                              progress.push_back(total);
                              return {};
                            });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "chunk_size must be greater than zero");
  EXPECT_TRUE(requests().all().empty());
  EXPECT_TRUE(progress.empty());
}

// The watch gets only a transfer list, with throttle and limit left null. Right after
// watched_upload the entry is listed with 0 done bytes and the full total.
TEST_F(UploadCallsTest, AWatchedUploadIsListedWithItsBytesSentAndEndsWithItsHandle) {
  auto transfers = std::make_shared<Transfers>();
  SyncEngine engine = memory_engine();
  engine.set_upload_watch(UploadWatch{.transfers = transfers, .throttle = nullptr, .limit_bps = nullptr});
  auto session = begin_upload(engine, new_file("slow.bin"));
  ASSERT_TRUE(session);
  std::optional<WatchedUpload> watched = watched_upload(engine, "slow.bin", 1'200'000);
  auto shown = transfers->snapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.begin()->second, (TransferProgress{.name = "slow.bin",
                                                     .detail = std::nullopt,
                                                     .done_bytes = 0,
                                                     .total_bytes = 1'200'000,
                                                     .direction = TransferDirection::Upload}));
  std::vector<uint64_t> seen;
  // Done bytes are read before and after each call of the watched progress. They lag one chunk
  // before it and match the total sent after it, so the six readings pair up as 0/524,288,
  // 524,288/1,048,576 and 1,048,576/1,200,000.
  auto reply = upload_bytes(engine, *session, patterned(1'200'000), kUploadChunkSize, [&](uint64_t sent) {
    seen.push_back(transfers->snapshot().begin()->second.done_bytes);
    base::Status passed = watched->progress(sent);
    seen.push_back(transfers->snapshot().begin()->second.done_bytes);
    return passed;
  });
  ASSERT_TRUE(reply) << base::format_error_chain(reply.error());
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 524'288, 524'288, 1'048'576, 1'048'576, 1'200'000}));
  // Dropping the WatchedUpload ends its transfer handle, which takes the entry off the list.
  watched.reset();
  EXPECT_TRUE(transfers->snapshot().empty());
}

// An engine with no upload watch gives no handle, and its progress lets the total pass.
TEST_F(UploadCallsTest, WithoutAWatchNothingIsListedOrPaced) {
  SyncEngine engine = memory_engine();
  WatchedUpload watched = watched_upload(engine, "f", 10);
  EXPECT_FALSE(watched.transfer);
  EXPECT_TRUE(watched.progress(10));
}

// The drive is made to answer CommitUpload with an outcome and a revision but no item. The reply
// comes back unchanged, nothing enters the item map, saved still reports success, and the session
// id is sent exactly as given.
TEST_F(UploadCallsTest, CommitWithoutItemChangesNothingAndIsReturned) {
  SyncEngine engine = memory_engine();
  pb::CommitUploadResponse reply;
  reply.set_outcome(2);
  reply.set_applied_revision_id("rev-9");
  faults().reply_with(SyncMethod::kCommitUpload, reply);
  auto committed = commit_upload(engine, "up-1");
  ASSERT_TRUE(committed) << base::format_error_chain(committed.error());
  EXPECT_EQ(committed->value.outcome, 2);
  EXPECT_EQ(committed->value.applied_revision_id, "rev-9");
  EXPECT_FALSE(committed->value.item);
  EXPECT_TRUE(committed->saved);
  EXPECT_TRUE(engine.state().items.empty());
  EXPECT_EQ(requests().of(SyncMethod::kCommitUpload).at(0)
                .message_as<pb::CommitUploadRequest>().upload_session_id(),
            "up-1");
}

// Two puts move the drive's current revision past the base the upload names, so the commit comes
// back as a conflicted copy with a reason. Its item is still recorded in the item map. The 10
// bytes go in chunks of 4, 4 and 2.
TEST_F(UploadCallsTest, AConflictedCopyIsRecordedLikeAnyOtherCommit) {
  SyncEngine engine = memory_engine();
  auto file = drive().put_file(space_id_, "doc.txt", "v1");
  ASSERT_TRUE(file);
  auto newer = drive().put_file(space_id_, "doc.txt", "v2 by someone else");
  ASSERT_TRUE(newer);
  store::UploadRequest upload = new_file("doc.txt");
  upload.item_id = file->item_id;
  upload.expected_base_revision = file->revision_id;
  auto session = begin_upload(engine, upload);
  ASSERT_TRUE(session);
  ASSERT_TRUE(upload_bytes(engine, *session, patterned(10), 4));
  auto committed = commit_upload(engine, *session);
  ASSERT_TRUE(committed) << base::format_error_chain(committed.error());
  EXPECT_EQ(committed->value.outcome, protocol::kCommitOutcomeConflictedCopy);
  EXPECT_FALSE(committed->value.conflict_reason.empty());
  ASSERT_TRUE(committed->value.item);
  EXPECT_TRUE(engine.state().items.contains(committed->value.item->item_id));
}

// With failing_engine the commit itself still succeeds. The failed save shows only in saved, and
// the item is already in the engine's in-memory state. The 5 bytes go as chunks of 4 and 1.
TEST_F(UploadCallsTest, ASaveThatFailsAfterTheCommitIsReportedBesideTheCommit) {
  SyncEngine engine = failing_engine();
  auto session = begin_upload(engine, new_file("a.txt"));
  ASSERT_TRUE(session);
  ASSERT_TRUE(upload_bytes(engine, *session, patterned(5), 4));
  auto committed = commit_upload(engine, *session);
  ASSERT_TRUE(committed);
  EXPECT_FALSE(committed->saved);
  ASSERT_TRUE(committed->value.item);
  EXPECT_TRUE(engine.state().items.contains(committed->value.item->item_id));
}

}  // namespace
}  // namespace quenzil::engine
