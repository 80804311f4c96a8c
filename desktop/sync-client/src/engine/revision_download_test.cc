/*
 * Tests fetch_revision against the engine test server, where file "a" holds "hello world" in
 * 4-byte chunks. Each test either downloads the real revision or uses script() to queue exact
 * DownloadRevision chunks. Fault hooks drop the eof flag or end the stream with a status. The
 * tests check the data, the mime type and the exact error for each bad stream.
 */
#include "sync-client/src/engine/revision_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::EngineTest;
using testkit::SyncMethod;

// Builds one chunk for script(). The offset is the byte position the chunk claims within the
// revision.
pb::DownloadRevisionChunk chunk(std::string bytes, uint64_t offset, bool eof,
                                std::string mime_type = "") {
  pb::DownloadRevisionChunk out;
  out.set_chunk(std::move(bytes));
  out.set_offset(offset);
  out.set_eof(eof);
  out.set_mime_type(std::move(mime_type));
  return out;
}

class RevisionDownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    testkit::SyncTestServerOptions options;
    options.chunk_size = 4;  // "hello world" arrives in three pieces
    start_server(options);
    space_ = drive().add_space("Team").value();
    file_ = drive().put_file(space_.item_id, "a.txt", "hello world", {"a", "text/plain"}).value();
  }

  // Answers the next download with exactly these chunks.
  void script(const std::vector<pb::DownloadRevisionChunk>& chunks) {
    testkit::ScriptedCall call;
    // The reply list is made present even when empty, so "no chunk at all" answers with no chunks.
    call.replies.emplace();
    for (const auto& c : chunks) call.replies->push_back(c.SerializeAsString());
    faults().add(SyncMethod::kDownloadRevision, call);
  }

  protocol::SyncItem space_, file_;
};

TEST_F(RevisionDownloadTest, GathersEveryChunkOfTheRevision) {
  SyncEngine engine = memory_engine();
  auto downloaded = fetch_revision(engine, "a", file_.revision_id);
  ASSERT_TRUE(downloaded) << base::format_error_chain(downloaded.error());
  // The fields in order are the item id and revision id as asked for, the mime type put with the
  // file, and the data joined from its pieces.
  EXPECT_EQ(*downloaded, (DownloadedRevision{"a", file_.revision_id, "text/plain", "hello world"}));
  const auto calls = requests().of(SyncMethod::kDownloadRevision);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message_as<pb::DownloadRevisionRequest>().revision_id(), file_.revision_id);
  // The request carries the server's token as a Bearer authorization header.
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + *server_->token());
}

TEST_F(RevisionDownloadTest, TakesTheFirstNonEmptyMimeTypeAndStopsAtEof) {
  // The empty chunk at 5 adds no bytes, so the next chunk also starts at 5. Its eof returns before
  // "extra" is read, and "text/plain" stays as the first non-empty mime type.
  script({chunk("hello", 0, false, ""), chunk("", 5, false, "text/plain"),
          chunk(" world!", 5, true, "application/pdf"), chunk("extra", 12, false)});
  SyncEngine engine = memory_engine();
  auto downloaded = fetch_revision(engine, "a", "r");
  ASSERT_TRUE(downloaded) << base::format_error_chain(downloaded.error());
  EXPECT_EQ(downloaded->mime_type, "text/plain");
  EXPECT_EQ(downloaded->data, "hello world!");
}

TEST_F(RevisionDownloadTest, AnEmptyFileIsOneEmptyChunkWithEof) {
  // An empty file still downloads, as long as the stream ends with an eof chunk.
  auto empty = drive().put_file(space_.item_id, "empty.txt", "", {"e", ""});
  ASSERT_TRUE(empty);
  SyncEngine engine = memory_engine();
  auto downloaded = fetch_revision(engine, "e", empty->revision_id);
  ASSERT_TRUE(downloaded) << base::format_error_chain(downloaded.error());
  EXPECT_EQ(downloaded->data, "");
}

TEST_F(RevisionDownloadTest, IncompleteOrMisplacedStreamsFail) {
  struct Case {
    std::string name;
    std::vector<pb::DownloadRevisionChunk> chunks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ends without eof", {chunk("hello", 0, false), chunk(" world", 5, false)},
       "revision download ended without eof after 11 bytes"},
      {"no chunk at all", {}, "revision download ended without eof after 0 bytes"},
      {"out of order", {chunk(" world", 5, false), chunk("hello", 0, true)},
       "revision download chunk at offset 5, expected offset 0"},
      {"gap", {chunk("hello", 0, false), chunk("world", 6, true)},
       "revision download chunk at offset 6, expected offset 5"},
      {"overlap", {chunk("hello", 0, false), chunk("o world", 4, true)},
       "revision download chunk at offset 4, expected offset 5"},
  };
  // "out of order" fails on its first chunk, at offset 5 where 0 is expected, before any eof is
  // seen.
  SyncEngine engine = memory_engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.chunks);
    auto downloaded = fetch_revision(engine, "a", "r");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message(), c.want);
  }
}

TEST_F(RevisionDownloadTest, TheServersFlagsAndStatusesAreHonoured) {
  SyncEngine engine = memory_engine();
  // With the eof flag dropped, the stream ends unmarked, so the download fails.
  faults().drop_end_flag(SyncMethod::kDownloadRevision);
  EXPECT_FALSE(fetch_revision(engine, "a", file_.revision_id));

  faults().end_stream_after(SyncMethod::kDownloadRevision, 1,
                            grpc::Status(grpc::StatusCode::DATA_LOSS, "disk gone"));
  auto failed = fetch_revision(engine, "a", file_.revision_id);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().grpc_status().has_value());
  // gRPC codes pass through: 15 here is DATA_LOSS, and 5 below is NOT_FOUND for the unknown item.
  EXPECT_EQ(failed.error().grpc_status()->code, 15);

  auto unknown = fetch_revision(engine, "no-such-item", "r");
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(unknown.error().grpc_status().has_value());
  EXPECT_EQ(unknown.error().grpc_status()->code, 5);
}

}  // namespace
}  // namespace quenzil::engine
