/*
 * Exercises SyncServiceClient end to end against an in-process SyncTestServer over a real channel.
 * The fixture starts the server, connects a client with default options and seeds one space
 * holding a.txt with "hello world". Each test builds its requests through authorized(), as the
 * engine does. The server's fault script injects statuses, raw reply bytes, delays, early stream
 * ends and timed trickles, and its request log shows what reached it. Error checks compare the
 * full status text as well as the numeric gRPC code the error carries.
 */
#include "sync-client/src/protocol/sync_service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/rt/cancel.h"
#include "sync-client/src/protocol/sync_channel.h"
#include "sync-client/src/protocol/wire_codec.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_server.h"
#include "testing/wire_bytes.h"

namespace quenzil::protocol {
namespace {

using testkit::ScriptedCall;
using testkit::SyncMethod;

// Every call made through authorized() sends "Bearer test-token"; the first test checks that exact
// header on all seventeen methods.
const std::string kToken = "test-token";

// Builds the status text up to its metadata, and callers append "{}" for none. For example,
// status_prefix("DataLoss", "\"cut\"") + "{}" gives status: DataLoss, message: "cut", details: [],
// metadata: {}.
std::string status_prefix(std::string_view code, std::string_view quoted_message) {
  return "status: " + std::string(code) + ", message: " + std::string(quoted_message) +
         ", details: [], metadata: ";
}

// A server with one space holding one file, and a client connected to it.
class SyncServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::SyncTestServer::start({});
    // A failed start or connect is a fatal failure in SetUp, so gtest skips the test body instead
    // of running it with a null server or client.
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    auto channel = connect_sync_channel(server_->url());
    ASSERT_TRUE(channel) << channel.error().message();
    client_ = std::make_unique<SyncServiceClient>(*channel);
    // value() throws if the model refuses, which fails the test; space_ and file_ keep the ids the
    // tests address.
    space_ = server_->model().add_space("Team").value();
    file_ = server_->model().put_file(space_.item_id, "a.txt", "hello world").value();
  }

  // The request as every engine call makes it.
  template <typename Message>
  CallRequest<Message> authorized(Message message) {
    auto request = authorized_request(kToken, std::move(message));
    // EXPECT rather than ASSERT: gtest's ASSERT macros return from the function, which only
    // compiles in functions returning void.
    EXPECT_TRUE(request);
    return std::move(*request);
  }

  testkit::FaultScript& faults() { return server_->faults(); }

  // Aggregate order is device_id, device_name, platform, client_version; the last two are the
  // fixed constants every context sends.
  const RequestContext context_{"device-1", "laptop", kRequestPlatform, kClientVersion};
  std::unique_ptr<testkit::SyncTestServer> server_;
  std::unique_ptr<SyncServiceClient> client_;
  SyncItem space_;
  SyncItem file_;
};

// Takes every message of a stream; the error that ended it, if any.
template <typename Message>
std::pair<std::vector<Message>, std::optional<base::Error>> drain(ResponseStream<Message> stream) {
  std::vector<Message> messages;
  for (;;) {
    // A failure ends the loop with the messages taken so far plus the error; a none from next() is
    // the normal end.
    auto next = stream.next();
    if (!next) return {std::move(messages), std::move(next).error()};
    if (!*next) return {std::move(messages), std::nullopt};
    messages.push_back(std::move(**next));
  }
}

TEST_F(SyncServiceClientTest, EveryMethodSendsTheBearerTokenToItsPath) {
  // Only the requests the server saw count here, not what each call gave.
  base::ignore_result(client_->list_changes(authorized(ListChangesRequest{context_, "", 500})));
  base::ignore_result(client_->acknowledge_cursor(authorized(AcknowledgeCursorRequest{context_, "c1"})));
  base::ignore_result(client_->list_tree(authorized(ListTreeRequest{context_, space_.item_id, "", "", 500})));
  base::ignore_result(client_->get_item(authorized(GetItemRequest{context_, file_.item_id})));
  (void)drain(client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, ""})));
  const auto session =
      client_->open_read_session(authorized(OpenReadSessionRequest{context_, file_.item_id, ""}));
  // ReadRange and CloseReadSession need this session's id and revision, so without a session the
  // rest cannot run.
  ASSERT_TRUE(session) << session.error().message();
  (void)drain(client_->read_range(authorized(ReadRangeRequest{
      session->message.session_id, file_.item_id, session->message.content_revision_id, 0, 5})));
  base::ignore_result(client_->close_read_session(
      authorized(CloseReadSessionRequest{session->message.session_id, kCloseReasonCompleted})));
  base::ignore_result(client_->begin_upload(authorized(BeginUploadRequest{context_, "", space_.item_id, "b.txt", "", ""})));
  auto upload = client_->upload_chunks(authorized(UploadChunkStream{}));
  base::ignore_result(upload.write(UploadChunkRequest{"no-such-session", 0, "x"}));
  base::ignore_result(upload.finish());
  base::ignore_result(client_->commit_upload(authorized(CommitUploadRequest{"no-such-session"})));
  base::ignore_result(client_->abort_upload(authorized(AbortUploadRequest{context_, "no-such-session"})));
  base::ignore_result(client_->create_folder(authorized(CreateFolderRequest{space_.item_id, "Docs"})));
  base::ignore_result(client_->move_item(authorized(MoveItemRequest{file_.item_id, "", "c.txt", ""})));
  base::ignore_result(client_->delete_item(authorized(DeleteItemRequest{file_.item_id, ""})));
  base::ignore_result(client_->set_selected_spaces(authorized(SetSelectedSpacesRequest{context_, {space_.item_id}})));
  base::ignore_result(client_->list_selected_spaces(authorized(ListSelectedSpacesRequest{context_})));

  const auto calls = server_->requests().all();
  // One logged request per method: a call that never reached the server, or one sent twice,
  // changes the count.
  ASSERT_EQ(calls.size(), testkit::kSyncMethodCount);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].method_path);
    EXPECT_EQ(calls[i].method, testkit::kSyncMethods[i].method);
    EXPECT_EQ(calls[i].method_path, testkit::method_path(testkit::kSyncMethods[i].method));
    EXPECT_EQ(calls[i].header("authorization"), "Bearer " + kToken);
  }
}

TEST_F(SyncServiceClientTest, UnaryCallsGiveTheDecodedAnswer) {
  const auto spaces = client_->set_selected_spaces(
      authorized(SetSelectedSpacesRequest{context_, {space_.item_id}}));
  ASSERT_TRUE(spaces) << spaces.error().message();
  ASSERT_EQ(spaces->message.spaces.size(), 1u);
  EXPECT_EQ(spaces->message.spaces[0].item_id, space_.item_id);
  EXPECT_EQ(spaces->message.spaces[0].name, "Team");

  const auto item = client_->get_item(authorized(GetItemRequest{context_, file_.item_id}));
  ASSERT_TRUE(item) << item.error().message();
  // SyncItem's defaulted == compares every field, not_utf8_field included, so the decoded item
  // matches the model's item field for field.
  EXPECT_EQ(item->message.item, file_);
  // The request went out as the codec wrote it.
  const auto logged = server_->requests().of(SyncMethod::kGetItem);
  ASSERT_EQ(logged.size(), 1u);
  // The logged bytes equal encode_request of the same request, which shows the client sends the
  // codec's output unaltered.
  EXPECT_EQ(logged[0].messages, std::vector<std::string>{encode_request(GetItemRequest{context_, file_.item_id})});
}

TEST_F(SyncServiceClientTest, AnUploadStreamsItsChunksAndGetsOneAnswer) {
  // A space holds folders: a new file goes into one.
  const auto docs = server_->model().create_folder(space_.item_id, "Docs").value();
  const auto begun =
      client_->begin_upload(authorized(BeginUploadRequest{context_, "", docs.item_id, "b.txt", "", "text/plain"}));
  ASSERT_TRUE(begun) << begun.error().message();
  const std::string session = begun->message.upload_session_id;
  auto upload = client_->upload_chunks(authorized(UploadChunkStream{}));
  ASSERT_TRUE(upload.write(UploadChunkRequest{session, 0, "abc"}));
  // The second chunk starts at offset 3, right after "abc"; the server's total is 3 + 4 = 7 bytes.
  ASSERT_TRUE(upload.write(UploadChunkRequest{session, 3, "defg"}));
  const auto received = upload.finish();
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(received->message.upload_session_id, session);
  EXPECT_EQ(received->message.bytes_received, 7u);
  const auto committed = client_->commit_upload(authorized(CommitUploadRequest{session}));
  ASSERT_TRUE(committed) << committed.error().message();
  ASSERT_TRUE(committed->message.item);
  EXPECT_EQ(server_->model().content(committed->message.item->item_id), "abcdefg");
  // Both chunks travelled as two messages of a single UploadChunks call.
  EXPECT_EQ(server_->requests().of(SyncMethod::kUploadChunks).at(0).messages.size(), 2u);
}

TEST_F(SyncServiceClientTest, AnUploadTheServerRefusesReportsItsStatus) {
  auto upload = client_->upload_chunks(authorized(UploadChunkStream{}));
  // The write's own result is ignored. The server may end the call at this write or answer only at
  // finish(), and either way finish() gives the status.
  base::ignore_result(upload.write(UploadChunkRequest{"no-such-session", 0, "abc"}));
  const auto received = upload.finish();
  ASSERT_FALSE(received);
  ASSERT_TRUE(received.error().grpc_status());
  EXPECT_NE(received.error().grpc_status()->code, 0);
  EXPECT_TRUE(received.error().message().starts_with("status: ")) << received.error().message();
}

TEST_F(SyncServiceClientTest, ADownloadStreamGivesEveryChunkThenEnds) {
  const auto [chunks, error] =
      drain(client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, file_.revision_id})));
  ASSERT_FALSE(error) << error->message();
  std::string content;
  for (const auto& chunk : chunks) content += chunk.chunk;
  EXPECT_EQ(content, "hello world");
  ASSERT_FALSE(chunks.empty());
  EXPECT_TRUE(chunks.back().eof);
}

TEST_F(SyncServiceClientTest, AStreamCutByAStatusGivesTheMessagesThenTheStatus) {
  // The server sends one message, then ends the stream with DataLoss (gRPC code 15).
  faults().end_stream_after(SyncMethod::kDownloadRevision, 1,
                            grpc::Status(grpc::StatusCode::DATA_LOSS, "cut"));
  auto stream = client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, ""}));
  const auto first = stream.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->chunk, "hello world");
  const auto second = stream.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), status_prefix("DataLoss", R"("cut")") + "{}");
  EXPECT_EQ(second.error().grpc_status()->code, 15);
  // A failed stream has dropped its call, so a further next() gives none rather than an error.
  const auto after = stream.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(SyncServiceClientTest, AScriptedStatusBecomesTheStatusText) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    std::string prefix;  // the text up to its metadata
  };
  // The text quotes the message with escapes (\" for quotes, \t and \n for controls), while
  // grpc_status()->message keeps it verbatim.
  const Case cases[] = {
      {grpc::StatusCode::UNAUTHENTICATED, "token expired", status_prefix("Unauthenticated", R"("token expired")")},
      {grpc::StatusCode::FAILED_PRECONDITION, R"(placeholder "a.txt" is busy)",
       status_prefix("FailedPrecondition", R"("placeholder \"a.txt\" is busy")")},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "slow\tdown\n", status_prefix("ResourceExhausted", R"("slow\tdown\n")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    faults().fail_next(SyncMethod::kListChanges, c.code, c.message);
    const auto page = client_->list_changes(authorized(ListChangesRequest{context_, "", 500}));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), c.prefix + "{}");
    // The status error has no cause chain: formatting the chain gives the message alone.
    EXPECT_EQ(base::format_error_chain(page.error()), page.error().message());
    ASSERT_TRUE(page.error().grpc_status());
    EXPECT_EQ(page.error().grpc_status()->code, static_cast<int>(c.code));
    EXPECT_EQ(page.error().grpc_status()->message, c.message);
  }
}

TEST_F(SyncServiceClientTest, AWrongTokenIsUnauthenticated) {
  // The server now expects another token, so the client's test-token is refused with
  // Unauthenticated (16) and the server's text.
  server_->set_token("another-token");
  const auto page = client_->list_changes(authorized(ListChangesRequest{context_, "", 500}));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().grpc_status()->code, 16);
  EXPECT_TRUE(page.error().message().starts_with("status: Unauthenticated, message: \"invalid token\""))
      << page.error().message();
}

TEST_F(SyncServiceClientTest, AResponseOfExactlyFourMebibytesIsTheLargestAccepted) {
  const std::string empty_item = sync_pb::v1::GetItemResponse().SerializeAsString();
  // Two raw replies are queued in order. The first call gets a message of exactly 4 MiB (4 × 1024
  // × 1024 = 4,194,304 bytes), the second one byte more.
  faults().reply_raw(SyncMethod::kGetItem, testkit::pad_to_size(empty_item, 4'194'304).value());
  faults().reply_raw(SyncMethod::kGetItem, testkit::pad_to_size(empty_item, 4'194'305).value());
  const auto accepted = client_->get_item(authorized(GetItemRequest{context_, file_.item_id}));
  ASSERT_TRUE(accepted) << accepted.error().message();
  // The padded empty response decodes with no item.
  EXPECT_FALSE(accepted->message.item);

  const auto refused = client_->get_item(authorized(GetItemRequest{context_, file_.item_id}));
  ASSERT_FALSE(refused);
  // A size refusal is OutOfRange (11) with both sizes named, not the Internal of a decode failure.
  EXPECT_EQ(refused.error().message(),
            "status: OutOfRange, message: \"Error, decoded message length too large: found "
            "4194305 bytes, the limit is: 4194304 bytes\", details: [], metadata: {}");
  EXPECT_EQ(refused.error().grpc_status()->code, 11);
}

TEST_F(SyncServiceClientTest, AStreamedMessageAboveTheLimitEndsTheStream) {
  sync_pb::v1::DownloadRevisionChunk chunk;
  chunk.set_chunk("abc");
  faults().reply_raw(SyncMethod::kDownloadRevision,
                     testkit::pad_to_size(chunk.SerializeAsString(), 5 * 1024 * 1024).value());
  const auto [chunks, error] = drain(client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, ""})));
  EXPECT_TRUE(chunks.empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(),
            "status: OutOfRange, message: \"Error, decoded message length too large: found "
            "5242880 bytes, the limit is: 4194304 bytes\", details: [], metadata: {}");
}

TEST_F(SyncServiceClientTest, AUnaryCallOnAnEndedTokenFailsAsTheTokenSays) {
  base::ManualClock clock;
  const rt::CancelToken cancelled = rt::CancelToken::cancellable();
  cancelled.cancel();
  const rt::CancelToken expired = rt::CancelToken::with_timeout(clock, 10);
  // Advancing the clock by 20, past the timeout of 10, leaves this token expired. A cancelled
  // token must give Cancelled (1), an expired one DeadlineExceeded (4).
  clock.advance(20);
  struct Case {
    rt::CancelToken token;
    int code;
  };
  for (const auto& c : {Case{cancelled, 1}, Case{expired, 4}}) {
    // A companion starts with no token, so setting one here leaves the fixture's client_ untouched
    // for later calls.
    SyncServiceClient client = client_->companion();
    client.set_cancel_token(c.token);
    const auto acknowledged = client.acknowledge_cursor(authorized(AcknowledgeCursorRequest{context_, "c1"}));
    ASSERT_FALSE(acknowledged);
    ASSERT_TRUE(acknowledged.error().grpc_status());
    EXPECT_EQ(acknowledged.error().grpc_status()->code, c.code) << acknowledged.error().message();
  }
}

TEST_F(SyncServiceClientTest, AnAnswerWithoutAMessageIsMissingItsResponse) {
  const std::string missing = R"(status: Internal, message: "Missing response message.", details: [], metadata: {})";
  ScriptedCall no_reply;
  // An empty reply list: the server answers with no message, so single_response finds none after
  // finish(). The unary call and the upload both fail with Internal (13).
  no_reply.replies = std::vector<std::string>{};
  faults().add(SyncMethod::kAcknowledgeCursor, no_reply);
  faults().add(SyncMethod::kUploadChunks, no_reply);

  const auto acknowledged = client_->acknowledge_cursor(authorized(AcknowledgeCursorRequest{context_, "c1"}));
  ASSERT_FALSE(acknowledged);
  EXPECT_EQ(acknowledged.error().message(), missing);
  EXPECT_EQ(acknowledged.error().grpc_status()->code, 13);

  auto upload = client_->upload_chunks(authorized(UploadChunkStream{}));
  base::ignore_result(upload.write(UploadChunkRequest{"s", 0, "abc"}));
  const auto received = upload.finish();
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().message(), missing);
}

TEST_F(SyncServiceClientTest, AnUndecodableAnswerFailsWithTheDecodeText) {
  // A SyncItem whose name is neither length-delimited nor a known field's wire type.
  faults().reply_raw(SyncMethod::kGetItem, std::string("\x0a\x02\x20\x01", 4));
  const auto item = client_->get_item(authorized(GetItemRequest{context_, file_.item_id}));
  ASSERT_FALSE(item);
  // The codec's text names the fields from the inner one outward, and decode_message reports it as
  // Internal (13).
  EXPECT_EQ(item.error().message(),
            "status: Internal, message: \"failed to decode Protobuf message: SyncItem.name: "
            "GetItemResponse.item: invalid wire type: Varint (expected LengthDelimited)\", details: [], "
            "metadata: {}");
  EXPECT_EQ(item.error().grpc_status()->code, 13);
}

TEST_F(SyncServiceClientTest, ARefusedTokenMakesNoCall) {
  // Control characters and non-ASCII bytes are refused by authorized_request itself, so no call is
  // made and the server's log stays empty.
  for (const std::string token : {"line\nfeed", "tab\there", "del\x7f", "caf\xc3\xa9"}) {
    SCOPED_TRACE(::testing::PrintToString(token));
    const auto request = authorized_request(token, ListChangesRequest{context_, "", 500});
    ASSERT_FALSE(request);
    EXPECT_EQ(base::format_error_chain(request.error()), "invalid bearer token metadata");
  }
  EXPECT_TRUE(server_->requests().all().empty());
}

TEST_F(SyncServiceClientTest, AnEmptyTokenIsSentAsBearerAndABlank) {
  const auto request = authorized_request("", ListSelectedSpacesRequest{context_});
  ASSERT_TRUE(request);
  base::ignore_result(client_->list_selected_spaces(*request));
  const auto calls = server_->requests().all();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer ");
}

TEST_F(SyncServiceClientTest, CallsFailWithAStatusWhileTheServerIsDown) {
  server_->stop();
  const auto page = client_->list_changes(authorized(ListChangesRequest{context_, "", 500}));
  ASSERT_FALSE(page);
  ASSERT_TRUE(page.error().grpc_status());
  // With the server stopped, the call fails with Unavailable (14) instead of an answer.
  EXPECT_EQ(page.error().grpc_status()->code, 14);
  EXPECT_TRUE(page.error().message().starts_with("status: Unavailable, message: ")) << page.error().message();
}

TEST_F(SyncServiceClientTest, ACallOnWhichNothingHappensForTheIdleLimitIsCancelled) {
  using namespace std::chrono_literals;
  // Long enough that a busy machine never stalls a sound call this long.
  client_->set_idle_limit(1s);
  struct Case {
    const char* name;
    SyncMethod stalled;
    // Each case returns the call's final status, so one check covers unary, server-streaming and
    // client-streaming calls.
    std::function<base::Status()> call;
  };
  const Case cases[] = {
      {"unary", SyncMethod::kGetItem,
       [&]() -> base::Status {
         QZ_TRY_VOID(client_->get_item(authorized(GetItemRequest{context_, file_.item_id})));
         return {};
       }},
      {"server stream", SyncMethod::kDownloadRevision,
       [&]() -> base::Status {
         auto [chunks, error] =
             drain(client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, ""})));
         if (error) return std::unexpected(*error);
         return {};
       }},
      {"client stream", SyncMethod::kUploadChunks,
       [&]() -> base::Status {
         auto upload = client_->upload_chunks(authorized(UploadChunkStream{}));
         QZ_TRY_VOID(upload.write(UploadChunkRequest{"session", 0, "abc"}));
         QZ_TRY_VOID(upload.finish());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server would hold the answer for far longer than any test runs.
    faults().delay_next(c.stalled, 1h);
    // The call runs on its own thread, so the test can bound the wait at 60 s instead of hanging
    // for the hour the server delays.
    auto outcome = std::async(std::launch::async, c.call);
    if (outcome.wait_for(60s) != std::future_status::ready) {
      server_->stop();  // ends the held call, so the test can end
      FAIL() << "the call was never cancelled";
    }
    const base::Status status = outcome.get();
    ASSERT_FALSE(status);
    ASSERT_TRUE(status.error().grpc_status());
    // Idle cancellation reports DeadlineExceeded (4), and its text gives the limit in seconds.
    EXPECT_EQ(status.error().grpc_status()->code, 4);
    EXPECT_EQ(status.error().message(),
              status_prefix("DeadlineExceeded", R"("no progress on the call for 1 s: cancelled")") +
                  "{}");
  }
  // The channel is fine: the next call goes through.
  client_->set_idle_limit(kDefaultCallIdleLimit);
  EXPECT_TRUE(client_->get_item(authorized(GetItemRequest{context_, file_.item_id})));
}

// A content stream's idle limit counts content: empty messages, however
// many, do not keep a call alive, while content that trickles does.
TEST_F(SyncServiceClientTest, TheContentStreamsIdleLimitCountsContentNotMessages) {
  using namespace std::chrono_literals;
  // The calls are meant to fail, or carry content well within the limit:
  // messages 50 ms apart against a limit of 2 s, so a busy machine that
  // holds the server back for a moment does not look like a stalled call.
  constexpr auto kLimit = 2000ms;
  constexpr auto kInterval = 50ms;
  client_->set_idle_limit(kLimit);
  const auto session = client_->open_read_session(authorized(OpenReadSessionRequest{context_, file_.item_id, ""}));
  ASSERT_TRUE(session) << session.error().message();

  // `empties` empty messages, then one with content and the end flag; or,
  // with `content`, every message carries one byte.
  const auto script = [&](SyncMethod method, int messages, bool content) {
    // Both vectors are sized up front so the pointers pushed into out stay valid; growing a vector
    // while holding pointers into it would move its elements.
    std::vector<sync_pb::v1::DownloadRevisionChunk> downloads(static_cast<size_t>(messages));
    std::vector<sync_pb::v1::ReadRangeChunk> ranges(static_cast<size_t>(messages));
    std::vector<const google::protobuf::Message*> out;
    for (int i = 0; i < messages; ++i) {
      const bool last = i + 1 == messages;
      // With content false, 400 messages give 399 empty ones and a final "x" with the end flag.
      // With content true, every message carries "x", at offsets 0, 1, 2 and so on.
      const bool carries = content || last;
      auto& d = downloads[static_cast<size_t>(i)];
      d.set_offset(content ? static_cast<uint64_t>(i) : 0);
      if (carries) d.set_chunk("x");
      d.set_eof(last);
      auto& r = ranges[static_cast<size_t>(i)];
      r.set_offset(content ? static_cast<uint64_t>(i) : 0);
      if (carries) r.set_data("x");
      r.set_is_last(last);
      out.push_back(method == SyncMethod::kDownloadRevision ? static_cast<const google::protobuf::Message*>(&d)
                                                            : &r);
    }
    faults().trickle(method, out, kInterval);
  };
  // Drains the chosen stream to its end and gives the number of messages taken, or the error that
  // ended it.
  const auto run = [&](SyncMethod method) -> base::Result<size_t> {
    std::optional<base::Error> error;
    size_t messages = 0;
    if (method == SyncMethod::kDownloadRevision) {
      auto drained = drain(client_->download_revision(authorized(DownloadRevisionRequest{file_.item_id, ""})));
      error = std::move(drained.second);
      messages = drained.first.size();
    } else {
      auto drained = drain(client_->read_range(authorized(ReadRangeRequest{
          session->message.session_id, file_.item_id, session->message.content_revision_id, 0, 100})));
      error = std::move(drained.second);
      messages = drained.first.size();
    }
    if (error) return std::unexpected(std::move(*error));
    return messages;
  };
  for (const SyncMethod method : {SyncMethod::kDownloadRevision, SyncMethod::kReadRange}) {
    SCOPED_TRACE(testkit::method_path(method));
    // Twenty seconds of empty messages: the limit ends the call long before.
    script(method, 400, false);
    auto outcome = std::async(std::launch::async, run, method);
    if (outcome.wait_for(60s) != std::future_status::ready) {
      server_->stop();  // ends the trickle, so the test can end
      FAIL() << "the call was never cancelled";
    }
    const auto emptied = outcome.get();
    ASSERT_FALSE(emptied) << *emptied << " messages taken";
    ASSERT_TRUE(emptied.error().grpc_status());
    EXPECT_EQ(emptied.error().grpc_status()->code, 4);
    EXPECT_EQ(emptied.error().message(),
              status_prefix("DeadlineExceeded", R"("no progress on the call for 2 s: cancelled")") + "{}");

    // Content that keeps coming, for longer in all than the limit.
    script(method, 60, true);
    // 60 × 50 ms = 3 s in all, over the 2 s limit. Each byte still arrives 50 ms after the last,
    // so the call completes with all 60 messages.
    const auto trickled = run(method);
    ASSERT_TRUE(trickled) << base::format_error_chain(trickled.error());
    EXPECT_EQ(*trickled, 60u);
  }
}

// A stalled call holds its caller (the engine's lock, the session's cycle)
// no longer than a minute.
TEST_F(SyncServiceClientTest, ClientsStartWithTheOneMinuteIdleLimit) {
  // A default-constructed CallOptions, as the fixture's client gets, carries an idle limit of 60
  // s.
  EXPECT_EQ(client_->call_options().idle_limit, std::chrono::seconds(60));
}

}  // namespace
}  // namespace quenzil::protocol
