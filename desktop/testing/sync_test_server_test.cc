/*
 * Checks the sync test server's service end to end over gRPC: the change feed and its cursors,
 * tree listing, downloads and read sessions, uploads and their conflicts, the tree's shape rules,
 * moves, deletes, read-only items, space selection, tokens and the request log. SyncTestServerTest
 * starts a server on a manual clock with 4-byte content pieces and seeds one space holding a
 * folder of two files and a top-level file. Its helpers build the request context, page the feed,
 * create folders and run a whole upload. Most tests act through the client and then inspect the
 * server's DriveModel, and some change the model directly to stand in for another client. The last
 * tests start their own servers to check TLS, a port clash, an adopted connection and options that
 * are incomplete.
 */
#include "testing/sync_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.h"

#include "testing/content_hash.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/test_certificates.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;
using ::testing::ElementsAre;
using Stub = SyncTestClient::Stub;

// The clock starts here, so seeded timestamps and read-session expiry times come out as fixed
// values the tests can compare exactly.
constexpr uint64_t kStartMs = 1709280000000;  // 2024-03-01T08:00:00Z

// A server with a small drive: space Team holding Docs/{a.txt, b.txt} and
// notes.md, content pieces of 4 bytes, and a client holding its token.
class SyncTestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncTestServerOptions options;
    // The server reads its time from clock_, which moves only when a test calls clock_.advance.
    options.clock = &clock_;
    options.chunk_size = 4;
    auto started = SyncTestServer::start(options);
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    client_ = std::make_unique<SyncTestClient>(server_->address(), "test-token");
    DriveModel& model = server_->model();
    // The seeding order fixes the feed's order: space-team first with sequence 1, then docs, a, b
    // and notes, which the first feed test pages through.
    team_ = model.add_space("Team", {"space-team", ""}).value();
    docs_ = model.create_folder(team_.item_id, "Docs", {"docs", ""}).value();
    // The same 11 bytes as in the fault tests, so a download comes in three pieces.
    a_ = model.put_file(docs_.item_id, "a.txt", "hello world", {"a", "text/plain"}).value();
    b_ = model.put_file(docs_.item_id, "b.txt", "bee", {"b", "text/plain"}).value();
    notes_ = model.put_file(team_.item_id, "notes.md", "# notes", {"notes", ""}).value();
  }

  DriveModel& model() { return server_->model(); }

  // A client's CreateFolder of `name` in the folder `parent`.
  grpc::Status create_folder(const std::string& parent, const std::string& name,
                             pb::CreateFolderResponse* response = nullptr) {
    // A null response is pointed at a local, so callers that need only the status can leave the
    // argument out.
    pb::CreateFolderRequest request;
    request.set_parent_item_id(parent);
    request.set_name(name);
    pb::CreateFolderResponse ignored;
    return client_->call(&Stub::CreateFolder, request, response != nullptr ? response : &ignored);
  }

  // The device fields for calls that carry a context: AcknowledgeCursor records device_id, and the
  // request log test reads it back out of a logged message.
  pb::RequestContext context() {
    pb::RequestContext ctx;
    ctx.set_device_id("device-1");
    ctx.set_device_name("laptop");
    ctx.set_platform("Windows");
    ctx.set_client_version("0.1.0");
    return ctx;
  }

  // The EXPECT reports a failed call but still returns the empty response, so the caller's own
  // checks fail as well.
  pb::ListChangesResponse list_changes(const std::string& cursor, uint32_t page_size) {
    pb::ListChangesRequest request;
    *request.mutable_context() = context();
    request.set_cursor(cursor);
    request.set_page_size(page_size);
    pb::ListChangesResponse response;
    EXPECT_TRUE(client_->call(&Stub::ListChanges, request, &response).ok());
    return response;
  }

  // Begin, send `content` in chunks of `chunk`, commit; the commit's status.
  grpc::Status upload(const std::string& item_id, const std::string& parent_id,
                      const std::string& name, const std::string& base_revision,
                      const std::string& content, pb::CommitUploadResponse* committed) {
    pb::BeginUploadRequest begin;
    *begin.mutable_context() = context();
    begin.set_item_id(item_id);
    begin.set_parent_item_id(parent_id);
    begin.set_name(name);
    begin.set_expected_base_revision(base_revision);
    begin.set_mime_type("text/plain");
    pb::BeginUploadResponse session;
    // A refused BeginUpload returns its status at once, so tests see the server's code and message
    // unchanged and nothing more is sent.
    if (auto status = client_->call(&Stub::BeginUpload, begin, &session); !status.ok()) {
      return status;
    }
    std::vector<pb::UploadChunkRequest> chunks;
    // Content goes in pieces of 3 bytes whatever the server's chunk size: "abcdefg" gives offsets
    // 0, 3 and 6, the three messages the upload log test counts.
    for (std::size_t offset = 0; offset < content.size(); offset += 3) {
      auto& chunk = chunks.emplace_back();
      chunk.set_upload_session_id(session.upload_session_id());
      chunk.set_offset(offset);
      chunk.set_data(content.substr(offset, 3));
    }
    pb::UploadChunkResponse received;
    // All pieces go on one client stream, and the single response's bytes_received must equal the
    // content length before the commit.
    if (auto status = client_->upload_chunks(chunks, &received); !status.ok()) return status;
    EXPECT_EQ(received.bytes_received(), content.size());
    pb::CommitUploadRequest commit;
    commit.set_upload_session_id(session.upload_session_id());
    // The commit's outcome, item and revision land in committed only through this last call.
    return client_->call(&Stub::CommitUpload, commit, committed);
  }

  base::ManualClock clock_{kStartMs};
  std::unique_ptr<SyncTestServer> server_;
  std::unique_ptr<SyncTestClient> client_;
  // The seeded items as the model returned them, kept for their ids, revision ids and content
  // hashes.
  SyncItem team_, docs_, a_, b_, notes_;
};

TEST_F(SyncTestServerTest, FeedStartsWithTheSeededItemsAndPagesByCursor) {
  // The five seeded changes, paged as 3 and then the rest: space-team, Docs and a.txt first, then
  // b.txt and notes.
  const auto first = list_changes("", 3);
  ASSERT_EQ(first.changes_size(), 3);
  EXPECT_EQ(first.changes(0).sequence(), 1u);
  EXPECT_EQ(first.changes(0).item().item_id(), "space-team");
  EXPECT_EQ(first.changes(0).kind(), kChangeCreated);
  EXPECT_EQ(first.changes(2).item().path(), "/Team/Docs/a.txt");
  EXPECT_EQ(first.changes(2).item().updated_at(), "2024-03-01T08:00:00.000Z");
  // next_cursor is the cursor of the page's last change, so the next page starts right after
  // a.txt.
  EXPECT_EQ(first.next_cursor(), first.changes(2).cursor());

  const auto second = list_changes(first.next_cursor(), 500);
  ASSERT_EQ(second.changes_size(), 2);
  EXPECT_EQ(second.changes(1).item().item_id(), "notes");

  // At the end of the feed the page is empty and the cursor does not move, staying at the model's
  // head.
  const auto end = list_changes(second.next_cursor(), 500);
  EXPECT_EQ(end.changes_size(), 0);
  EXPECT_EQ(end.next_cursor(), second.next_cursor());
  EXPECT_EQ(end.next_cursor(), model().head_cursor());
}

TEST_F(SyncTestServerTest, FeedCarriesChangesMadeThroughTheServiceAndByOtherClients) {
  // The head is taken before the changes, so the page below holds only the two that follow.
  const std::string head = model().head_cursor();
  pb::CreateFolderRequest create;
  create.set_parent_item_id(team_.item_id);
  create.set_name("New");
  pb::CreateFolderResponse created;
  ASSERT_TRUE(client_->call(&Stub::CreateFolder, create, &created).ok());
  // A direct model delete plays another client; its change still shows in this client's feed.
  ASSERT_TRUE(model().delete_item("b", ""));  // another client

  const auto page = list_changes(head, 500);
  ASSERT_EQ(page.changes_size(), 2);
  EXPECT_EQ(page.changes(0).item_id(), created.item().item_id());
  EXPECT_EQ(page.changes(0).kind(), kChangeCreated);
  EXPECT_EQ(page.changes(1).item_id(), "b");
  EXPECT_EQ(page.changes(1).kind(), kChangeDeleted);
  EXPECT_TRUE(page.changes(1).item().deleted());
}

TEST_F(SyncTestServerTest, UnknownCursorIsRefusedAndAcknowledgementsAreRecorded) {
  pb::ListChangesRequest request;
  request.set_cursor("seq:999");
  pb::ListChangesResponse response;
  EXPECT_EQ(client_->call(&Stub::ListChanges, request, &response).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);

  pb::AcknowledgeCursorRequest ack;
  *ack.mutable_context() = context();
  ack.set_cursor("seq:2");
  pb::AcknowledgeCursorResponse acked;
  // The model records the acknowledgement with the device id taken from context().
  ASSERT_TRUE(client_->call(&Stub::AcknowledgeCursor, ack, &acked).ok());
  const auto recorded = model().acknowledged_cursors();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].device_id, "device-1");
  EXPECT_EQ(recorded[0].cursor, "seq:2");
}

TEST_F(SyncTestServerTest, ListTreePagesThroughChildrenByName) {
  // Folders added in the order e, c, d still come back sorted by name.
  for (const char* name : {"e", "c", "d"}) ASSERT_TRUE(model().create_folder("docs", name));
  ASSERT_TRUE(model().delete_item("b", ""));  // deleted items are not listed
  std::vector<std::string> names;
  std::vector<std::string> tokens;
  std::string token;
  // Pages of 2 over a.txt, c, d and e, with b.txt deleted: the first page ends with a token and
  // the second with an empty one, making two tokens. The cap of 10 only stops a runaway loop.
  do {
    pb::ListTreeRequest request;
    *request.mutable_context() = context();
    request.set_space_id("space-team");
    request.set_parent_item_id("docs");
    request.set_page_token(token);
    request.set_page_size(2);
    pb::ListTreeResponse response;
    ASSERT_TRUE(client_->call(&Stub::ListTree, request, &response).ok());
    for (const auto& item : response.items()) names.push_back(item.name());
    token = response.next_page_token();
    tokens.push_back(token);
  } while (!token.empty() && tokens.size() < 10);
  EXPECT_THAT(names, ElementsAre("a.txt", "c", "d", "e"));
  EXPECT_EQ(tokens.size(), 2u);

  // With no parent id the space's top is listed: the Docs folder and then notes.md.
  pb::ListTreeRequest top;
  top.set_space_id("space-team");
  pb::ListTreeResponse listed;
  ASSERT_TRUE(client_->call(&Stub::ListTree, top, &listed).ok());
  ASSERT_EQ(listed.items_size(), 2);
  EXPECT_EQ(listed.items(0).item_type(), protocol::kItemTypeFolder);
  EXPECT_EQ(listed.items(1).item_type(), kItemTypeFile);
}

TEST_F(SyncTestServerTest, ListTreeAndGetItemRefuseWhatDoesNotExist) {
  struct Case {
    std::string space_id, parent_id, token;
    grpc::StatusCode want;
  };
  // An unknown space or parent is NOT_FOUND, a file as parent is FAILED_PRECONDITION, and an
  // unreadable page token is INVALID_ARGUMENT.
  const Case cases[] = {
      {"nope", "", "", grpc::StatusCode::NOT_FOUND},
      {"space-team", "nope", "", grpc::StatusCode::NOT_FOUND},
      {"space-team", "a", "", grpc::StatusCode::FAILED_PRECONDITION},
      {"space-team", "", "garbage", grpc::StatusCode::INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space_id + "/" + c.parent_id + "/" + c.token);
    pb::ListTreeRequest request;
    request.set_space_id(c.space_id);
    request.set_parent_item_id(c.parent_id);
    request.set_page_token(c.token);
    pb::ListTreeResponse response;
    EXPECT_EQ(client_->call(&Stub::ListTree, request, &response).error_code(), c.want);
  }
  pb::GetItemRequest get;
  get.set_item_id("a");
  pb::GetItemResponse got;
  ASSERT_TRUE(client_->call(&Stub::GetItem, get, &got).ok());
  // The hash is the SHA-256 hex of the content, and the size is its 11 bytes.
  EXPECT_EQ(got.item().content_hash(), sha256_hex("hello world"));
  EXPECT_EQ(got.item().size_bytes(), 11);
  get.set_item_id("missing");
  EXPECT_EQ(client_->call(&Stub::GetItem, get, &got).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(SyncTestServerTest, DownloadStreamsChunksWithOffsetsAndEofOnTheLast) {
  pb::DownloadRevisionRequest request;
  request.set_item_id("a");
  request.set_revision_id(a_.revision_id);
  const auto reply = client_->read_stream(&Stub::DownloadRevision, request);
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  ASSERT_EQ(reply.messages.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < reply.messages.size(); ++i) {
    const auto& chunk = reply.messages[i];
    // Offsets go 0, 4, 8; only the first piece carries the mime type and only the third has eof
    // set.
    EXPECT_EQ(chunk.offset(), i * 4);
    EXPECT_EQ(chunk.eof(), i == 2);
    EXPECT_EQ(chunk.mime_type(), i == 0 ? "text/plain" : "");
    EXPECT_EQ(chunk.revision_id(), a_.revision_id);
    joined += chunk.chunk();
  }
  EXPECT_EQ(joined, "hello world");
}

TEST_F(SyncTestServerTest, DownloadServesOldRevisionsAndRefusesUnknownOnes) {
  const std::string old_revision = a_.revision_id;
  // Writing a.txt again makes "v2" its current revision while the old one can still be downloaded.
  ASSERT_TRUE(model().put_file("docs", "a.txt", "v2"));
  pb::DownloadRevisionRequest request;
  request.set_item_id("a");
  request.set_revision_id(old_revision);
  auto reply = client_->read_stream(&Stub::DownloadRevision, request);
  ASSERT_TRUE(reply.status.ok());
  EXPECT_EQ(reply.messages.front().chunk(), "hell");

  request.set_revision_id("");  // the current one
  reply = client_->read_stream(&Stub::DownloadRevision, request);
  ASSERT_EQ(reply.messages.size(), 1u);
  EXPECT_EQ(reply.messages[0].chunk(), "v2");
  EXPECT_TRUE(reply.messages[0].eof());

  request.set_revision_id(b_.revision_id);  // another item's revision
  EXPECT_EQ(client_->read_stream(&Stub::DownloadRevision, request).status.error_code(),
            grpc::StatusCode::NOT_FOUND);
  // A folder has no content to download, so it is refused as FAILED_PRECONDITION rather than
  // NOT_FOUND.
  request.set_item_id("docs");
  request.set_revision_id("");
  EXPECT_EQ(client_->read_stream(&Stub::DownloadRevision, request).status.error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(SyncTestServerTest, EmptyFileDownloadsAsOneEmptyEofChunk) {
  // Empty content still yields one piece, so a client always gets a piece with eof set.
  ASSERT_TRUE(model().put_file("docs", "empty", ""));
  pb::DownloadRevisionRequest request;
  request.set_item_id(model().item_at_path("/Team/Docs/empty")->item_id);
  const auto reply = client_->read_stream(&Stub::DownloadRevision, request);
  ASSERT_EQ(reply.messages.size(), 1u);
  EXPECT_TRUE(reply.messages[0].chunk().empty());
  EXPECT_TRUE(reply.messages[0].eof());
}

TEST_F(SyncTestServerTest, ReadSessionServesRangesUntilClosed) {
  pb::OpenReadSessionRequest open;
  *open.mutable_context() = context();
  open.set_item_id("a");
  open.set_revision_id(a_.revision_id);
  pb::OpenReadSessionResponse session;
  ASSERT_TRUE(client_->call(&Stub::OpenReadSession, open, &session).ok());
  EXPECT_EQ(session.content_revision_id(), a_.revision_id);
  EXPECT_EQ(session.size_bytes(), 11u);
  EXPECT_EQ(session.content_hash(), a_.content_hash);
  // Exact, because the clock has not moved since the start: the start time plus the session
  // lifetime.
  EXPECT_EQ(session.expires_at_epoch_ms(), kStartMs + kReadSessionLifetimeMs);

  pb::ReadRangeRequest range;
  range.set_session_id(session.session_id());
  range.set_item_id("a");
  range.set_revision_id(session.content_revision_id());
  range.set_offset(3);
  range.set_length(100);  // clipped at the end of the content
  auto reply = client_->read_stream(&Stub::ReadRange, range);
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  // From offset 3, the length is clipped to the 8 bytes left, giving "lo w" at 3 and "orld" at 7,
  // and only the last one is marked is_last.
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(reply.messages[0].offset(), 3u);
  EXPECT_EQ(reply.messages[0].data(), "lo w");
  EXPECT_FALSE(reply.messages[0].is_last());
  EXPECT_EQ(reply.messages[1].offset(), 7u);
  EXPECT_EQ(reply.messages[1].data(), "orld");
  EXPECT_TRUE(reply.messages[1].is_last());

  // Offset 12 lies past the end of the 11-byte content.
  range.set_offset(12);
  EXPECT_EQ(client_->read_stream(&Stub::ReadRange, range).status.error_code(),
            grpc::StatusCode::OUT_OF_RANGE);
  range.set_offset(0);
  // The session was opened for a, so asking it for b is refused.
  range.set_item_id("b");
  EXPECT_EQ(client_->read_stream(&Stub::ReadRange, range).status.error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);

  pb::CloseReadSessionRequest close;
  close.set_session_id(session.session_id());
  close.set_reason("completed");
  pb::CloseReadSessionResponse closed;
  ASSERT_TRUE(client_->call(&Stub::CloseReadSession, close, &closed).ok());
  EXPECT_TRUE(closed.closed());
  // Closing again is still OK but reports closed false, and the model keeps one session with the
  // first close reason.
  ASSERT_TRUE(client_->call(&Stub::CloseReadSession, close, &closed).ok());
  EXPECT_FALSE(closed.closed());
  const auto sessions = model().read_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].close_reason, "completed");
  // With the right item again, the closed session is no longer found.
  range.set_item_id("a");
  EXPECT_EQ(client_->read_stream(&Stub::ReadRange, range).status.error_code(),
            grpc::StatusCode::NOT_FOUND);
}

TEST_F(SyncTestServerTest, ReadSessionExpires) {
  auto session = model().open_read_session("a", "");
  ASSERT_TRUE(session);
  // Advancing by exactly the lifetime already expires the session, so the boundary itself counts
  // as expired.
  clock_.advance(kReadSessionLifetimeMs);
  auto bytes = model().read_range(session->session_id, "a", "", 0, 1);
  ASSERT_FALSE(bytes);
  // The model's error carries the gRPC code as an int.
  EXPECT_EQ(bytes.error().grpc_status()->code, static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION));
}

TEST_F(SyncTestServerTest, UploadOfANewFileCreatesIt) {
  pb::CommitUploadResponse committed;
  // An empty item id and base revision make this a new file in docs.
  ASSERT_TRUE(upload("", "docs", "new.txt", "", "fresh content", &committed).ok());
  EXPECT_EQ(committed.outcome(), kCommitCreated);
  EXPECT_EQ(committed.item().path(), "/Team/Docs/new.txt");
  EXPECT_EQ(committed.item().content_hash(), sha256_hex("fresh content"));
  EXPECT_EQ(committed.item().size_bytes(), 13);
  EXPECT_EQ(committed.applied_revision_id(), committed.item().revision_id());
  EXPECT_EQ(model().content(committed.item().item_id()), "fresh content");
  // A committed upload does not stay open.
  EXPECT_EQ(model().open_upload_count(), 0u);
}

TEST_F(SyncTestServerTest, UploadOnTheCurrentRevisionMakesANewRevision) {
  pb::CommitUploadResponse committed;
  // a_.revision_id is still current, so the same item gets a new revision and an Updated change.
  ASSERT_TRUE(upload("a", "docs", "a.txt", a_.revision_id, "edited", &committed).ok());
  EXPECT_EQ(committed.outcome(), kCommitNewRevision);
  EXPECT_EQ(committed.item().item_id(), "a");
  EXPECT_NE(committed.item().revision_id(), a_.revision_id);
  EXPECT_EQ(model().content("a"), "edited");
  EXPECT_EQ(model().changes().back().kind, kChangeUpdated);
}

TEST_F(SyncTestServerTest, StaleBaseRevisionOrTakenNameGivesAConflictedCopy) {
  // The model write stands for another client's edit and leaves a_.revision_id stale before the
  // upload.
  ASSERT_TRUE(model().put_file("docs", "a.txt", "someone else's edit"));
  pb::CommitUploadResponse committed;
  ASSERT_TRUE(upload("a", "docs", "a.txt", a_.revision_id, "mine", &committed).ok());
  EXPECT_EQ(committed.outcome(), kCommitConflictCopy);
  EXPECT_THAT(committed.conflict_reason(), ::testing::HasSubstr(a_.revision_id));
  EXPECT_EQ(committed.item().path(), "/Team/Docs/a (conflicted copy).txt");
  EXPECT_EQ(model().content("a"), "someone else's edit");
  EXPECT_EQ(model().content(committed.item().item_id()), "mine");

  // A new file named a.txt clashes by name; "a (conflicted copy).txt" is already taken, so the
  // copy is numbered 2.
  ASSERT_TRUE(upload("", "docs", "a.txt", "", "also mine", &committed).ok());
  EXPECT_EQ(committed.outcome(), kCommitConflictCopy);
  EXPECT_EQ(committed.item().name(), "a (conflicted copy 2).txt");
}

TEST_F(SyncTestServerTest, UploadChunksRefusesAGapOrAnOverlap) {
  struct Case {
    const char* what;
    uint64_t second_offset;
  };
  // The first piece covers bytes 0 to 2, so a second piece at 5 leaves a gap and one at 2
  // overlaps; both are refused, and the message gives the 3 bytes held so far.
  for (const Case c : {Case{"gap", 5}, Case{"overlap", 2}}) {
    SCOPED_TRACE(c.what);
    // The upload session is begun in the model directly, so only UploadChunks goes over the wire.
    auto session = model().begin_upload({"", "docs", std::string(c.what) + ".txt", "", ""});
    ASSERT_TRUE(session);
    std::vector<pb::UploadChunkRequest> chunks(2);
    chunks[0].set_upload_session_id(*session);
    chunks[0].set_data("abc");
    chunks[1].set_upload_session_id(*session);
    chunks[1].set_offset(c.second_offset);
    chunks[1].set_data("def");
    pb::UploadChunkResponse response;
    const grpc::Status status = client_->upload_chunks(chunks, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_THAT(status.error_message(), ::testing::HasSubstr("3 bytes received"));
  }
}

TEST_F(SyncTestServerTest, AbortDiscardsTheSession) {
  auto session = model().begin_upload({"", "docs", "x.txt", "", ""});
  ASSERT_TRUE(session);
  pb::AbortUploadRequest abort;
  *abort.mutable_context() = context();
  abort.set_upload_session_id(*session);
  pb::AbortUploadResponse aborted;
  ASSERT_TRUE(client_->call(&Stub::AbortUpload, abort, &aborted).ok());
  EXPECT_TRUE(aborted.aborted());
  // A second abort is still OK but reports aborted false, and committing the discarded session is
  // NOT_FOUND.
  ASSERT_TRUE(client_->call(&Stub::AbortUpload, abort, &aborted).ok());
  EXPECT_FALSE(aborted.aborted());
  pb::CommitUploadRequest commit;
  commit.set_upload_session_id(*session);
  pb::CommitUploadResponse committed;
  EXPECT_EQ(client_->call(&Stub::CommitUpload, commit, &committed).error_code(),
            grpc::StatusCode::NOT_FOUND);
}

TEST_F(SyncTestServerTest, CreateFolderRefusesClashesAndBadNames) {
  struct Case {
    std::string parent, name;
    grpc::StatusCode want;
  };
  // Only the first case creates anything, so the second clashes with Docs; "", ".." and a name
  // holding "/" are bad names; a file as parent is FAILED_PRECONDITION.
  const Case cases[] = {
      {"space-team", "sub", grpc::StatusCode::OK},
      {"space-team", "Docs", grpc::StatusCode::ALREADY_EXISTS},
      {"space-team", "", grpc::StatusCode::INVALID_ARGUMENT},
      {"space-team", "..", grpc::StatusCode::INVALID_ARGUMENT},
      {"space-team", "x/y", grpc::StatusCode::INVALID_ARGUMENT},
      {"missing", "sub", grpc::StatusCode::NOT_FOUND},
      {"a", "sub", grpc::StatusCode::FAILED_PRECONDITION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent + "/" + c.name);
    pb::CreateFolderResponse response;
    const grpc::Status status = create_folder(c.parent, c.name, &response);
    EXPECT_EQ(status.error_code(), c.want) << status.error_message();
    if (status.ok()) {
      EXPECT_EQ(response.item().path(), "/Team/sub");
    }
  }
}

// The tree's fixed shape, held against a client as a real server holds it:
// spaces alone at the top, no files in a space, and a folder below a space
// holding files or subfolders, never both. What a seed or another client
// put there stays; only what a client asks to make is refused.
TEST_F(SyncTestServerTest, NewItemsWhereTheTreeHasNoRoomForThemAreRefusedInTheServersWords) {
  // The messages are compared whole, so a change to the server's wording must be made here too.
  const std::string top = "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.";
  const std::string in_space = "Files must be uploaded into a folder, not directly into a workspace";
  const std::string has_subfolders =
      "This folder already contains subfolders. Upload the file into one of the existing subfolders, or create a "
      "new subfolder to upload into.";
  const std::string has_files =
      "This folder already contains files. Create the subfolder one level up (in the parent folder) instead \u2014 "
      "a folder cannot contain both files and subfolders.";
  // Empty has no children, and Parent already holds the subfolder Child, giving a folder for each
  // side of the files-or-subfolders rule.
  ASSERT_TRUE(model().create_folder(team_.item_id, "Empty", {"empty", ""}));
  ASSERT_TRUE(model().create_folder(team_.item_id, "Parent", {"parent", ""}));
  ASSERT_TRUE(model().create_folder("parent", "Child", {"child", ""}));

  // A new item named `name` in the folder `parent`, and the server's answer.
  struct Case {
    std::string parent, name;
    grpc::StatusCode want;
    std::string message;
  };
  // An empty parent asks for a folder at the top; docs already holds files; folders beside the
  // seeded notes.md or the existing Child are allowed.
  const Case folders[] = {
      {"", "Top", grpc::StatusCode::FAILED_PRECONDITION, top},
      {"docs", "Sub", grpc::StatusCode::FAILED_PRECONDITION, has_files},
      {"space-team", "Beside notes.md", grpc::StatusCode::OK, ""},
      {"parent", "Second child", grpc::StatusCode::OK, ""},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE("folder " + c.parent + "/" + c.name);
    const grpc::Status status = create_folder(c.parent, c.name);
    EXPECT_EQ(status.error_code(), c.want) << status.error_message();
    EXPECT_EQ(status.error_message(), c.message);
  }
  // The refused folder was not made.
  EXPECT_FALSE(model().item_at_path("/Team/Docs/Sub"));

  const Case files[] = {
      {"space-team", "top.txt", grpc::StatusCode::FAILED_PRECONDITION, in_space},
      {"parent", "beside.txt", grpc::StatusCode::FAILED_PRECONDITION, has_subfolders},
      {"space-team", "notes.md", grpc::StatusCode::FAILED_PRECONDITION, in_space},  // not even beside a seeded one
      {"empty", "first.txt", grpc::StatusCode::OK, ""},
      {"docs", "c.txt", grpc::StatusCode::OK, ""},
  };
  for (const auto& c : files) {
    SCOPED_TRACE("file " + c.parent + "/" + c.name);
    pb::CommitUploadResponse committed;
    // The refusal can come from BeginUpload or from CommitUpload, and upload returns whichever
    // status fails first, message included.
    const grpc::Status status = upload("", c.parent, c.name, "", "content", &committed);
    EXPECT_EQ(status.error_code(), c.want) << status.error_message();
    EXPECT_EQ(status.error_message(), c.message);
  }
  EXPECT_FALSE(model().item_at_path("/Team/top.txt"));
  EXPECT_FALSE(model().item_at_path("/Team/Parent/beside.txt"));
  // Refused uploads leave no upload session open.
  EXPECT_EQ(model().open_upload_count(), 0u);
  // Now that Empty holds a file, it takes no subfolder.
  EXPECT_EQ(create_folder("empty", "Late").error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(SyncTestServerTest, MovingAFolderRepathsEverythingBelowIt) {
  // deep sits below docs and holds c.txt, so the rename has to repath two levels.
  ASSERT_TRUE(model().create_folder("docs", "deep", {"deep", ""}));
  ASSERT_TRUE(model().put_file("deep", "c.txt", "c", {"c", ""}));
  const std::string head = model().head_cursor();
  pb::MoveItemRequest move;
  move.set_item_id("docs");
  move.set_new_name("Papers");
  pb::MoveItemResponse moved;
  ASSERT_TRUE(client_->call(&Stub::MoveItem, move, &moved).ok());
  EXPECT_EQ(moved.item().path(), "/Team/Papers");
  EXPECT_EQ(model().get_item("c")->path, "/Team/Papers/deep/c.txt");
  EXPECT_EQ(model().get_item("a")->path, "/Team/Papers/a.txt");

  const auto page = list_changes(head, 500);
  // The folder's change records its old path and name.
  ASSERT_EQ(page.changes_size(), 5);  // the folder, then a.txt, b.txt, deep, c.txt
  EXPECT_EQ(page.changes(0).previous_path(), "/Team/Docs");
  EXPECT_EQ(page.changes(0).previous_name(), "Docs");
  for (const auto& change : page.changes()) EXPECT_EQ(change.kind(), kChangeMoved);

  // docs keeps its item id after the rename, and moving it into deep, its own subfolder, is
  // refused.
  move.set_item_id("docs");
  move.set_new_parent_item_id("deep");
  move.set_new_name("");
  EXPECT_EQ(client_->call(&Stub::MoveItem, move, &moved).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);
  move.set_item_id("notes");
  move.set_new_parent_item_id("docs");
  // notes moved into docs under the taken name a.txt clashes.
  move.set_new_name("a.txt");
  EXPECT_EQ(client_->call(&Stub::MoveItem, move, &moved).error_code(),
            grpc::StatusCode::ALREADY_EXISTS);
  move.set_new_name("n.md");
  // A free name, but the expected revision does not match the item's, so the move is refused.
  move.set_expected_revision("rev-stale");
  EXPECT_EQ(client_->call(&Stub::MoveItem, move, &moved).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(SyncTestServerTest, DeletingAFolderDeletesItsContentOnce) {
  pb::DeleteItemRequest request;
  request.set_item_id("docs");
  pb::DeleteItemResponse response;
  // The folder's files are deleted with it: a is marked deleted and b.txt no longer has a path.
  ASSERT_TRUE(client_->call(&Stub::DeleteItem, request, &response).ok());
  EXPECT_TRUE(response.deleted());
  EXPECT_TRUE(model().get_item("a")->deleted);
  EXPECT_FALSE(model().item_at_path("/Team/Docs/b.txt"));
  // Deleting again is still OK but reports deleted false.
  ASSERT_TRUE(client_->call(&Stub::DeleteItem, request, &response).ok());
  EXPECT_FALSE(response.deleted());

  request.set_item_id("notes");
  // A stale expected revision refuses the delete and leaves notes in place.
  request.set_expected_revision("rev-stale");
  EXPECT_EQ(client_->call(&Stub::DeleteItem, request, &response).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
  // Refused, not applied.
  EXPECT_FALSE(model().get_item("notes")->deleted);
  EXPECT_TRUE(model().item_at_path("/Team/notes.md"));
  // With no expected revision left to fail, a space still cannot be deleted.
  request.set_item_id("space-team");
  request.set_expected_revision("");
  EXPECT_EQ(client_->call(&Stub::DeleteItem, request, &response).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(SyncTestServerTest, ReadOnlyItemsRefuseChanges) {
  // Marking docs read-only also shows on a, its child.
  ASSERT_TRUE(model().set_read_only("docs", true));
  EXPECT_TRUE(model().get_item("a")->read_only);
  pb::DeleteItemRequest request;
  request.set_item_id("a");
  pb::DeleteItemResponse response;
  EXPECT_EQ(client_->call(&Stub::DeleteItem, request, &response).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
  pb::CommitUploadResponse committed;
  EXPECT_EQ(upload("", "docs", "new.txt", "", "x", &committed).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
}

TEST_F(SyncTestServerTest, SpaceSelectionDefaultsToEverySpace) {
  // A second space; with no selection made, both are listed.
  ASSERT_TRUE(model().add_space("Private", {"space-private", ""}));
  pb::ListSelectedSpacesRequest list;
  *list.mutable_context() = context();
  pb::ListSelectedSpacesResponse listed;
  ASSERT_TRUE(client_->call(&Stub::ListSelectedSpaces, list, &listed).ok());
  ASSERT_EQ(listed.spaces_size(), 2);
  EXPECT_EQ(listed.spaces(1).path(), "/Private");

  pb::SetSelectedSpacesRequest set;
  *set.mutable_context() = context();
  // Only private is selected, so it is the one space returned and listed.
  set.add_space_ids("space-private");
  pb::SetSelectedSpacesResponse selected;
  ASSERT_TRUE(client_->call(&Stub::SetSelectedSpaces, set, &selected).ok());
  ASSERT_EQ(selected.spaces_size(), 1);
  EXPECT_EQ(selected.spaces(0).name(), "Private");
  ASSERT_TRUE(client_->call(&Stub::ListSelectedSpaces, list, &listed).ok());
  EXPECT_EQ(listed.spaces_size(), 1);

  // Adding the unknown "nope" makes the whole request NOT_FOUND.
  set.add_space_ids("nope");
  EXPECT_EQ(client_->call(&Stub::SetSelectedSpaces, set, &selected).error_code(),
            grpc::StatusCode::NOT_FOUND);
  // An empty list selects every space again, giving both.
  set.clear_space_ids();
  ASSERT_TRUE(client_->call(&Stub::SetSelectedSpaces, set, &selected).ok());
  EXPECT_EQ(selected.spaces_size(), 2);
}

TEST_F(SyncTestServerTest, CallsWithoutTheRightTokenAreUnauthenticated) {
  struct Case {
    std::string token;
    grpc::StatusCode want;
  };
  // A token must match exactly: empty, wrong or with a trailing space is refused.
  const Case cases[] = {
      {"test-token", grpc::StatusCode::OK},
      {"", grpc::StatusCode::UNAUTHENTICATED},
      {"wrong", grpc::StatusCode::UNAUTHENTICATED},
      {"test-token ", grpc::StatusCode::UNAUTHENTICATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    SyncTestClient client(server_->address(), c.token);
    pb::GetItemRequest request;
    request.set_item_id("a");
    pb::GetItemResponse response;
    const grpc::Status status = client.call(&Stub::GetItem, request, &response);
    EXPECT_EQ(status.error_code(), c.want);
    // The refusal's message never repeats the token that was sent.
    EXPECT_THAT(status.error_message(), ::testing::Not(::testing::HasSubstr("wrong")));
  }
  server_->set_token(std::nullopt);  // any bearer token
  SyncTestClient other(server_->address(), "anything");
  pb::GetItemRequest request;
  request.set_item_id("a");
  pb::GetItemResponse response;
  EXPECT_TRUE(other.call(&Stub::GetItem, request, &response).ok());
}

TEST_F(SyncTestServerTest, RequestLogKeepsMethodMetadataAndMessages) {
  pb::GetItemRequest request;
  *request.mutable_context() = context();
  request.set_item_id("a");
  pb::GetItemResponse response;
  ASSERT_TRUE(client_->call(&Stub::GetItem, request, &response).ok());
  // An unauthenticated call is logged too, as the second entry, with the header it sent.
  SyncTestClient stranger(server_->address(), "wrong");
  (void)stranger.call(&Stub::GetItem, request, &response);

  const auto calls = server_->requests().of(SyncMethod::kGetItem);
  ASSERT_EQ(calls.size(), 2u);
  // Entries keep the full gRPC method path and the raw request headers.
  EXPECT_EQ(calls[0].method_path, "/sync.v1.SyncService/GetItem");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer test-token");
  EXPECT_EQ(calls[1].header("authorization"), "Bearer wrong");
  ASSERT_EQ(calls[0].messages.size(), 1u);
  EXPECT_EQ(calls[0].messages[0], request.SerializeAsString());
  EXPECT_EQ(calls[0].message_as<pb::GetItemRequest>().context().device_id(), "device-1");
  // A zero wait still returns true, because the count of 2 is already reached.
  EXPECT_TRUE(server_->requests().wait_for_count(SyncMethod::kGetItem, 2,
                                                 std::chrono::milliseconds(0)));
  EXPECT_EQ(server_->requests().count(SyncMethod::kListTree), 0u);
}

TEST_F(SyncTestServerTest, UploadChunkMessagesAreLoggedInOrder) {
  pb::CommitUploadResponse committed;
  // Seven bytes in pieces of 3 make three messages on one logged call, the third at offset 6.
  ASSERT_TRUE(upload("", "docs", "log.txt", "", "abcdefg", &committed).ok());
  const auto calls = server_->requests().of(SyncMethod::kUploadChunks);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].messages.size(), 3u);
  EXPECT_EQ(calls[0].message_as<pb::UploadChunkRequest>(2).offset(), 6u);
}

TEST(SyncTestServerTls, ServesTlsWithTheGivenCertificate) {
  const TestCertificates certificates = make_test_certificates();
  SyncTestServerOptions options;
  // The full chain is served, and the client below trusts only the root.
  options.tls_cert_pem = certificates.full_chain_pem();
  options.tls_key_pem = certificates.leaf_key_pem;
  auto server = SyncTestServer::start(options);
  ASSERT_TRUE(server) << base::format_error_chain(server.error());
  // With TLS configured, the url switches to https.
  EXPECT_EQ((*server)->url(), "https://" + (*server)->address());
  ASSERT_TRUE((*server)->model().add_space("Team"));

  grpc::SslCredentialsOptions trust;
  trust.pem_root_certs = certificates.root_pem;
  SyncTestClient client(grpc::CreateChannel((*server)->address(), grpc::SslCredentials(trust)),
                        "test-token");
  pb::ListSelectedSpacesRequest request;
  pb::ListSelectedSpacesResponse response;
  const grpc::Status status = client.call(&Stub::ListSelectedSpaces, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.spaces_size(), 1);

  SyncTestClient plain((*server)->address(), "test-token");
  // A client without TLS cannot talk to the TLS server.
  EXPECT_FALSE(plain.call(&Stub::ListSelectedSpaces, request, &response).ok());
}

TEST(SyncTestServerPort, APortInUseIsRefused) {
  // Default options; the port actually bound is read back from the first server.
  auto first = SyncTestServer::start({});
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  SyncTestServerOptions same;
  same.port = (*first)->port();
  auto second = SyncTestServer::start(same);
  ASSERT_FALSE(second) << "a second server took " << (*first)->address();
  // The whole message is compared, including the system's text for the error.
  EXPECT_EQ(second.error().message(), "failed to listen on " + (*first)->address() + ": Address already in use");
}

// A connected loopback pair: the accepting end first.
std::pair<base::UniqueFd, base::UniqueFd> loopback_pair() {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port is left at 0, so bind takes a free port, and getsockname writes the chosen port back
  // into address for connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of 1 lets connect finish before accept, both on this one thread.
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listener closes on return, and the accepted socket stays connected.
  base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(accepted), std::move(client)};
}

// Each answer goes out as it is written, as on a connection the server
// accepted itself: small writes held back for the peer's delayed
// acknowledgement would stall back-to-back calls by tens of milliseconds.
TEST(SyncTestServerPort, AConnectionHandedOverSendsWithoutDelay) {
  SyncTestServerOptions options;
  // The server opens no listening socket of its own and gets its connection from adopt_connection.
  options.listen = false;
  auto server = SyncTestServer::start(options);
  ASSERT_TRUE(server) << base::format_error_chain(server.error());
  auto [accepted, client] = loopback_pair();
  ASSERT_TRUE(accepted.ok() && client.ok());
  // The server owns a second descriptor of the same socket.
  (*server)->adopt_connection(::fcntl(accepted.get(), F_DUPFD_CLOEXEC, 0));
  int no_delay = 0;
  socklen_t size = sizeof no_delay;
  // TCP_NODELAY belongs to the socket, so the test's own descriptor shows what the server set on
  // its duplicate.
  ASSERT_EQ(::getsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
  EXPECT_EQ(no_delay, 1);
  (*server)->stop();
}

TEST(SyncTestServerTls, NeedsBothCertificateAndKey) {
  SyncTestServerOptions options;
  options.tls_cert_pem = "cert";
  // A certificate with no key is refused at start.
  EXPECT_FALSE(SyncTestServer::start(options));
}

}  // namespace
}  // namespace quenzil::testkit
