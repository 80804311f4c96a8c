/*
 * Drives a small sync server through its fault script and checks what a client sees. FaultTest
 * starts a server with 4-byte content pieces, seeds one space and the 11-byte file "a", and gives
 * each test a client holding the token. faults() reaches the server's per-method script: an armed
 * entry is used up by the call it serves, and later calls get the normal answer. Tests arm a
 * fault, make calls through get_item, download or the client's call helpers, then check the status
 * the client got and the server's model, pending count or request log. Several tests also check
 * what a fault leaves alone: other methods, unauthenticated calls and the server's shutdown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/sync_test_server.h"
#include "testing/wire_bytes.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;
using Stub = SyncTestClient::Stub;
using std::chrono::milliseconds;

// A server holding one file "a" of 11 bytes, served in pieces of 4.
class FaultTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then skips the test body, so every test may count
  // on the seeded space and file.
  void SetUp() override {
    SyncTestServerOptions options;
    // Pieces of 4 split "hello world" into "hell", "o wo" and "rld", the three messages the stream
    // tests count.
    options.chunk_size = 4;
    auto started = SyncTestServer::start(options);
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    // Calls with this token are answered, while the stranger client below, holding "wrong", is
    // refused as UNAUTHENTICATED.
    client_ = std::make_unique<SyncTestClient>(server_->address(), "test-token");
    auto space = server_->model().add_space("Team", {"space", ""});
    ASSERT_TRUE(space);
    // Item id "a" is what get_item and download ask for, and the space id "space" is the parent of
    // the folders the tests create under /Team.
    auto file = server_->model().put_file("space", "a.txt", "hello world", {"a", "text/plain"});
    ASSERT_TRUE(file);
  }

  FaultScript& faults() { return server_->faults(); }

  // Goes through the generated stub, so the reply is parsed as a real client would parse it,
  // unlike raw_unary further down.
  grpc::Status get_item(pb::GetItemResponse* response,
                        milliseconds deadline = milliseconds(0)) {
    pb::GetItemRequest request;
    request.set_item_id("a");
    auto ctx = client_->context(deadline);
    return client_->stub().GetItem(ctx.get(), request, response);
  }

  // Reads the whole DownloadRevision stream of "a", with no revision id set, into its messages and
  // the final status.
  SyncTestClient::StreamReply<pb::DownloadRevisionChunk> download() {
    pb::DownloadRevisionRequest request;
    request.set_item_id("a");
    return client_->read_stream(&Stub::DownloadRevision, request);
  }

  std::unique_ptr<SyncTestServer> server_;
  std::unique_ptr<SyncTestClient> client_;
};

TEST_F(FaultTest, ScriptedStatusServesTheNextCallsThenTheServerRecovers) {
  // A count of 2 queues two entries, so pending goes from 2 to 0 over the two UNAVAILABLE calls
  // below.
  faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::UNAVAILABLE, "maintenance", 2);
  EXPECT_EQ(faults().pending(SyncMethod::kGetItem), 2u);
  pb::GetItemResponse response;
  for (int i = 0; i < 2; ++i) {
    const grpc::Status status = get_item(&response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status.error_message(), "maintenance");
  }
  // The third call finds the script empty and reaches the real handler, which returns the seeded
  // item.
  EXPECT_TRUE(get_item(&response).ok());
  EXPECT_EQ(response.item().item_id(), "a");
  EXPECT_EQ(faults().pending(SyncMethod::kGetItem), 0u);
}

TEST_F(FaultTest, AFailedCallChangesNothingAndOtherMethodsAreUntouched) {
  // With no count given, a single call is failed.
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::INTERNAL, "boom");
  pb::CreateFolderRequest create;
  create.set_parent_item_id("space");
  create.set_name("New");
  pb::CreateFolderResponse created;
  EXPECT_EQ(client_->call(&Stub::CreateFolder, create, &created).error_code(),
            grpc::StatusCode::INTERNAL);
  // The refused call made no folder, so the identical request at the end succeeds instead of
  // clashing as ALREADY_EXISTS.
  EXPECT_FALSE(server_->model().item_at_path("/Team/New"));
  pb::GetItemResponse response;
  // A script armed for CreateFolder leaves GetItem answering normally.
  EXPECT_TRUE(get_item(&response).ok());
  EXPECT_TRUE(client_->call(&Stub::CreateFolder, create, &created).ok());
}

TEST_F(FaultTest, ALostReplyComesAfterTheChangeWasMade) {
  // What the server held when the hook ran: the change, and no reply sent yet.
  bool made_before_reply = false;
  // Entries for one method are taken in call order: the first CreateFolder uses this hook and is
  // answered normally, and the second one uses the lost reply armed next.
  faults().after_handling(SyncMethod::kCreateFolder, [&] {
    made_before_reply = server_->model().item_at_path("/Team/First").has_value();
  });
  faults().lose_reply(SyncMethod::kCreateFolder);
  pb::CreateFolderRequest create;
  create.set_parent_item_id("space");
  create.set_name("First");
  pb::CreateFolderResponse created;
  EXPECT_TRUE(client_->call(&Stub::CreateFolder, create, &created).ok());
  EXPECT_TRUE(made_before_reply);

  create.set_name("Second");
  created.Clear();
  // The client sees UNAVAILABLE and no item, yet the model already holds "Second": the change was
  // applied and only its reply was dropped.
  const grpc::Status lost = client_->call(&Stub::CreateFolder, create, &created);
  EXPECT_EQ(lost.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_FALSE(created.has_item());
  EXPECT_TRUE(server_->model().item_at_path("/Team/Second").has_value());
  // A call the server refuses keeps its own status.
  faults().lose_reply(SyncMethod::kCreateFolder);
  EXPECT_EQ(client_->call(&Stub::CreateFolder, create, &created).error_code(),
            grpc::StatusCode::ALREADY_EXISTS);
}

TEST_F(FaultTest, UnauthenticatedCallsDoNotUseUpTheScript) {
  // The stranger's call is refused before the script is consulted, so this ABORTED entry is still
  // waiting for the authenticated GetItem at the end.
  faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::ABORTED, "scripted");
  SyncTestClient stranger(server_->address(), "wrong");
  pb::GetItemRequest request;
  request.set_item_id("a");
  pb::GetItemResponse response;
  EXPECT_EQ(stranger.call(&Stub::GetItem, request, &response).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(get_item(&response).error_code(), grpc::StatusCode::ABORTED);
}

TEST_F(FaultTest, ADelayedCallEndsWhenTheClientGivesUpAndHoldsNothingUp) {
  // The delay is far longer than the waits below, so the call can end only through cancellation.
  faults().delay_next(SyncMethod::kGetItem, milliseconds(60'000));
  auto context = client_->context(milliseconds(0));
  grpc::Status delayed;
  // The call blocks until it is cancelled, so it runs on its own thread; context and delayed are
  // shared by reference and delayed is read only after join.
  std::thread call([&] {
    pb::GetItemRequest request;
    request.set_item_id("a");
    pb::GetItemResponse response;
    delayed = client_->stub().GetItem(context.get(), request, &response);
  });
  // The client gives up only once the server holds the call: a client that
  // gave up before its call arrived would leave the delay to the next one.
  const bool taken = server_->requests().wait_for_count(SyncMethod::kGetItem, 1, milliseconds(20'000));
  // The script is taken right after the call is logged.
  const auto limit = std::chrono::steady_clock::now() + milliseconds(20'000);
  // Skipped when the call was never logged, and bounded by limit so that a script that is never
  // taken cannot hang the test.
  while (taken && faults().pending(SyncMethod::kGetItem) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  // Cancels even when waiting failed, so the thread always finishes and can be joined.
  context->TryCancel();
  call.join();
  // Asserted only after join, because returning early with a joinable std::thread would call
  // std::terminate.
  ASSERT_TRUE(taken);
  EXPECT_EQ(delayed.error_code(), grpc::StatusCode::CANCELLED);
  pb::GetItemResponse response;
  // A normal GetItem right afterwards shows the cancelled delay no longer holds the method up.
  EXPECT_TRUE(get_item(&response).ok());
  // The delayed call must not hold up the shutdown.
  server_->stop();
}

TEST_F(FaultTest, ShortDelayHoldsTheAnswerBackThenAnswers) {
  faults().delay_next(SyncMethod::kGetItem, milliseconds(50));
  pb::GetItemResponse response;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(get_item(&response).ok());
  // Only a lower bound: the answer may come late on a busy machine, never early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_EQ(response.item().name(), "a.txt");
}

TEST_F(FaultTest, StreamEndsEarlyWithOkOrTheScriptedStatus) {
  struct Case {
    grpc::Status status;
  };
  // One case ends the stream with OK and one with a scripted DATA_LOSS, and each case arms its own
  // script.
  for (const Case& c : {Case{grpc::Status::OK},
                        Case{grpc::Status(grpc::StatusCode::DATA_LOSS, "cut")}}) {
    SCOPED_TRACE(c.status.error_message());
    // Lets one piece through and then closes with c.status, so the client sees "hell" without eof,
    // then either a clean end or the error.
    faults().end_stream_after(SyncMethod::kDownloadRevision, 1, c.status);
    const auto reply = download();
    ASSERT_EQ(reply.messages.size(), 1u);
    EXPECT_EQ(reply.messages[0].chunk(), "hell");
    EXPECT_FALSE(reply.messages[0].eof());
    EXPECT_EQ(reply.status.error_code(), c.status.error_code());
  }
  // Each script served one download, so a plain download afterwards gets all three pieces.
  EXPECT_EQ(download().messages.size(), 3u);
}

TEST_F(FaultTest, AStalledStreamSendsItsFirstMessagesThenWaitsForTheClientToGiveUp) {
  // The first piece is sent and the stream then holds, sending nothing more until the client or
  // the server ends it.
  faults().stall_after(SyncMethod::kDownloadRevision, 1);
  pb::DownloadRevisionRequest request;
  request.set_item_id("a");
  auto ctx = client_->context();
  auto reader = client_->stub().DownloadRevision(ctx.get(), request);
  pb::DownloadRevisionChunk chunk;
  ASSERT_TRUE(reader->Read(&chunk));
  EXPECT_EQ(chunk.chunk(), "hell");
  // The client gives up: the stalled stream has sent nothing after its first
  // message (a stream that went on would hand over "o wo" first). No wall
  // clock is involved, so a slow machine reads the same.
  ctx->TryCancel();
  EXPECT_FALSE(reader->Read(&chunk));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  // The stall was used up by the cancelled call, so the next download is whole.
  EXPECT_EQ(download().messages.size(), 3u);
  // A call stalled at the shutdown must not hold it up.
  faults().stall_after(SyncMethod::kDownloadRevision, 1);
  auto held = client_->context();
  auto stalled = client_->stub().DownloadRevision(held.get(), request);
  // The first piece has arrived, so the server is holding the stalled call when stop runs.
  ASSERT_TRUE(stalled->Read(&chunk));
  server_->stop();
  EXPECT_FALSE(stalled->Read(&chunk));
}

TEST_F(FaultTest, StreamsCanEndWithoutTheirEndFlag) {
  // Every piece arrives with eof cleared, including "rld", and the stream still ends with OK.
  faults().drop_end_flag(SyncMethod::kDownloadRevision);
  const auto downloaded = download();
  ASSERT_TRUE(downloaded.status.ok());
  ASSERT_EQ(downloaded.messages.size(), 3u);
  for (const auto& chunk : downloaded.messages) EXPECT_FALSE(chunk.eof());
  EXPECT_EQ(downloaded.messages[2].chunk(), "rld");

  // Opened in the model directly, without OpenReadSession, only to get a session id for ReadRange.
  auto session = server_->model().open_read_session("a", "");
  ASSERT_TRUE(session);
  faults().drop_end_flag(SyncMethod::kReadRange);
  pb::ReadRangeRequest range;
  range.set_session_id(session->session_id);
  // Length 6 from offset 0 gives "hell" and "o ", and with the flag dropped the last piece does
  // not say is_last.
  range.set_length(6);
  const auto read = client_->read_stream(&Stub::ReadRange, range);
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_FALSE(read.messages[1].is_last());
  EXPECT_EQ(read.messages[1].data(), "o ");
}

TEST_F(FaultTest, RawReplyIsSentByteForByte) {
  pb::GetItemResponse crafted;
  crafted.mutable_item()->set_item_id("x");
  crafted.mutable_item()->set_name("@@");
  // "@@" and its replacement are the same length, so every length prefix in the serialized message
  // stays right and only the name's bytes change.
  auto invalid_utf8 = replace_same_length(crafted.SerializeAsString(), "@@", "\xff\xfe");
  ASSERT_TRUE(invalid_utf8);
  const std::string truncated("\x0a\x05\x0a\x01", 4);  // item claims 5 bytes, has 2
  // One byte over 4 MiB, gRPC's default limit on the size of a received message.
  auto oversize = pad_to_size(crafted.SerializeAsString(), 4 * 1024 * 1024 + 1);
  ASSERT_TRUE(oversize);
  for (const std::string& bytes : {*invalid_utf8, truncated, *oversize}) {
    SCOPED_TRACE(bytes.size());
    faults().reply_raw(SyncMethod::kGetItem, bytes);
    pb::GetItemRequest request;
    request.set_item_id("a");
    // raw_unary sends these bytes and hands back the reply bytes unparsed, so the status stays OK
    // even for bytes that a generated client would refuse.
    const auto reply = client_->raw_unary(SyncMethod::kGetItem, request.SerializeAsString());
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    EXPECT_EQ(reply.bytes, bytes);
  }
}

TEST_F(FaultTest, GeneratedClientsRejectTheMalformedRawReplies) {
  const std::string truncated("\x0a\x05\x0a\x01", 4);
  faults().reply_raw(SyncMethod::kGetItem, truncated);
  pb::GetItemResponse response;
  // The truncated bytes that raw_unary passes through unchanged fail here, because the generated
  // stub has to parse them.
  EXPECT_FALSE(get_item(&response).ok());
}

TEST_F(FaultTest, CraftedReplyReplacesTheRealOneOnce) {
  pb::ListChangesResponse page;
  auto* change = page.add_changes();
  change->set_heartbeat(true);
  change->set_cursor("A");
  page.set_next_cursor("N");
  // The crafted page is served instead of the real one, for the next ListChanges call only.
  faults().reply_with(SyncMethod::kListChanges, page);

  pb::ListChangesRequest request;
  pb::ListChangesResponse response;
  ASSERT_TRUE(client_->call(&Stub::ListChanges, request, &response).ok());
  // Comparing the serialized forms checks that the reply is exactly the crafted page.
  EXPECT_EQ(response.SerializeAsString(), page.SerializeAsString());
  ASSERT_TRUE(client_->call(&Stub::ListChanges, request, &response).ok());
  EXPECT_EQ(response.changes_size(), 2);  // the space and the file
}

TEST_F(FaultTest, EndlessPagesServeTheFirstPageWithAFreshTokenEachTime) {
  ASSERT_TRUE(server_->model().put_file("space", "b.txt", "b"));
  // Arms three calls, each answered with the first page again and a next token the script makes
  // up.
  faults().endless_pages(SyncMethod::kListTree, 3);
  pb::ListTreeRequest request;
  request.set_space_id("space");
  // With page size 1 and two files, a real listing would move on to b.txt, so getting a.txt three
  // times shows the script at work.
  request.set_page_size(1);
  std::vector<std::string> tokens;
  for (int page = 0; page < 3; ++page) {
    pb::ListTreeResponse response;
    ASSERT_TRUE(client_->call(&Stub::ListTree, request, &response).ok());
    ASSERT_EQ(response.items_size(), 1);
    EXPECT_EQ(response.items(0).name(), "a.txt") << "the first page again";
    tokens.push_back(response.next_page_token());
    // Each made-up token is sent back on the next call; while the script lasts, it is ignored and
    // the first page comes again.
    request.set_page_token(response.next_page_token());
  }
  EXPECT_THAT(tokens, ::testing::ElementsAre("endless:0", "endless:1", "endless:2"));
  // The script used up, the server refuses the made-up token as it would any other.
  pb::ListTreeResponse response;
  EXPECT_EQ(client_->call(&Stub::ListTree, request, &response).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(FaultTest, ScriptedStreamRepliesAndAnEmptyUnaryReply) {
  ScriptedCall call;
  pb::DownloadRevisionChunk first;
  first.set_chunk("abc");
  pb::DownloadRevisionChunk second;
  second.set_chunk("def");
  second.set_offset(3);
  // The second piece's offset 3 follows the three bytes of "abc". The replies are serialized
  // messages that the stream sends in order before call.status.
  call.replies = std::vector<std::string>{first.SerializeAsString(), second.SerializeAsString()};
  call.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "after two");
  faults().add(SyncMethod::kDownloadRevision, call);
  const auto reply = download();
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(reply.messages[1].chunk(), "def");
  EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNAVAILABLE);

  ScriptedCall silent;
  // An empty reply list on a unary method ends the call with OK but sends no message, which the
  // generated client reports as a failure.
  silent.replies = std::vector<std::string>{};
  faults().add(SyncMethod::kGetItem, silent);
  pb::GetItemResponse response;
  EXPECT_FALSE(get_item(&response).ok());  // OK status without a message
}

}  // namespace
}  // namespace quenzil::testkit
