/*
 * Tests read sessions against the engine test server, whose file "f" holds 20 bytes served in
 * 3-byte chunks. Each test opens a session on a memory engine. It then either lets the server
 * stream the real content or uses script() to queue the exact ReadRange chunks that answer the
 * next call. The tests check the bytes returned and, for each bad stream, the exact error message.
 * They read the requests the engine sent back from requests(), and the server's session state from
 * drive().
 */
#include "sync-client/src/engine/read_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::EngineTest;
using testkit::SyncMethod;

// Builds one ReadRange chunk for script(). Offsets are absolute within the revision, because the
// reads check each one against the offset asked for plus the bytes gathered so far.
pb::ReadRangeChunk piece(uint64_t offset, std::string data, bool is_last) {
  pb::ReadRangeChunk out;
  out.set_offset(offset);
  out.set_data(std::move(data));
  out.set_is_last(is_last);
  return out;
}

constexpr std::string_view kContent = "0123456789abcdefghij";  // 20 bytes

class ReadSessionsTest : public EngineTest {
 protected:
  void SetUp() override {
    testkit::SyncTestServerOptions options;
    // The server splits each read into 3-byte chunks, so a real read spans several chunks and the
    // offset checks run on real streams.
    options.chunk_size = 3;
    start_server(options);
    const auto space = drive().add_space("Team").value();
    file_ = drive().put_file(space.item_id, "f.bin", std::string(kContent), {"f", ""}).value();
  }

  ReadSession open(SyncEngine& engine) {
    auto opened = open_read_session(engine, "f", file_.revision_id);
    EXPECT_TRUE(opened) << base::format_error_chain(opened.error());
    return read_session_from("f", *opened);
  }

  void script(const std::vector<pb::ReadRangeChunk>& chunks) {
    testkit::ScriptedCall call;
    // The reply list is made present even when chunks is empty, so the "nothing at all" cases get
    // a call that answers with no chunks.
    call.replies.emplace();
    for (const auto& c : chunks) call.replies->push_back(c.SerializeAsString());
    faults().add(SyncMethod::kReadRange, call);
  }

  protocol::SyncItem file_;
};

TEST_F(ReadSessionsTest, OpenReadAndCloseASession) {
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  EXPECT_EQ(session.item_id, "f");
  EXPECT_EQ(session.content_revision_id, file_.revision_id);
  EXPECT_EQ(session.size_bytes, kContent.size());
  // The open request's context comes from engine.config(), and the request names the revision the
  // file was put as.
  const auto open_request = requests().of(SyncMethod::kOpenReadSession).at(0).message_as<pb::OpenReadSessionRequest>();
  EXPECT_EQ(open_request.context().device_id(), "dev-1");
  EXPECT_EQ(open_request.revision_id(), file_.revision_id);

  // Offset 4 and length 10 of a 20-byte revision give an expected size of min(10, 16) = 10, which
  // is "456789abcd".
  auto middle = read_session_range(engine, session, 4, 10);
  ASSERT_TRUE(middle) << base::format_error_chain(middle.error());
  EXPECT_EQ(*middle, kContent.substr(4, 10));
  const auto read_request = requests().of(SyncMethod::kReadRange).at(0).message_as<pb::ReadRangeRequest>();
  EXPECT_EQ(read_request.session_id(), session.session_id);
  EXPECT_EQ(read_request.item_id(), "f");
  EXPECT_EQ(read_request.revision_id(), file_.revision_id);
  EXPECT_EQ(read_request.offset(), 4u);
  EXPECT_EQ(read_request.length(), 10u);

  ASSERT_TRUE(close_read_session(engine, session, protocol::kCloseReasonCompleted));
  const auto sessions = drive().read_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The server sees the close: the session is no longer open, and kCloseReasonCompleted arrives as
  // "completed".
  EXPECT_FALSE(sessions[0].open);
  EXPECT_EQ(sessions[0].close_reason, "completed");
}

TEST_F(ReadSessionsTest, ReadsAreBoundedByTheEndOfTheRevision) {
  struct Case {
    uint64_t offset, length;
    std::string_view want;
  };
  // The expected sizes follow read_session_range's clamp. 15+100 keeps min(100, 5) = 5 bytes. 20+5
  // (an offset at the end) and 3+0 expect 0 bytes, yet the server must still end each with a chunk
  // marked last.
  const Case cases[] = {
      {0, 20, kContent},
      {15, 100, kContent.substr(15)},
      {20, 5, ""},
      {3, 0, ""},
  };
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    auto data = read_session_range(engine, session, c.offset, c.length);
    ASSERT_TRUE(data) << base::format_error_chain(data.error());
    EXPECT_EQ(*data, c.want);
  }
}

// "last flag too soon" still fails on the count, because the flag ends the stream at 3 of the 6
// bytes. "too many bytes" fails on its second chunk: "234567" fills all 6 bytes, so the one byte
// at offset 8 overruns.
TEST_F(ReadSessionsTest, ShortMisplacedOrOverlongRangesFail) {
  struct Case {
    std::string name;
    std::vector<pb::ReadRangeChunk> chunks;
    std::string want;
  };
  // Each asks for 6 bytes from offset 2 of a 20-byte revision.
  const std::vector<Case> cases = {
      {"stream ends early", {piece(2, "234", false)},
       "read range returned 3 of the 6 bytes expected from offset 2"},
      {"last flag too soon", {piece(2, "234", true)},
       "read range returned 3 of the 6 bytes expected from offset 2"},
      {"nothing at all", {}, "read range returned 0 of the 6 bytes expected from offset 2"},
      {"offsets ignored", {piece(0, "012", false), piece(3, "345", true)},
       "read range chunk at offset 0, expected offset 2"},
      {"gap", {piece(2, "234", false), piece(6, "678", true)},
       "read range chunk at offset 6, expected offset 5"},
      {"too many bytes", {piece(2, "234567", false), piece(8, "8", true)},
       "read range returned more than the 6 bytes expected from offset 2"},
  };
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.chunks);
    auto data = read_session_range(engine, session, 2, 6);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message(), c.want);
  }
}

TEST_F(ReadSessionsTest, APrefixReadKeepsWhatCameUpToTheLengthAndRefusesMisplacedBytes) {
  struct Case {
    std::string name;
    std::vector<pb::ReadRangeChunk> chunks;
    std::optional<std::string> want;  // none: the read fails
  };
  // Each asks for 6 bytes from offset 2.
  const std::vector<Case> cases = {
      {"exact", {piece(2, "234", false), piece(5, "567", true)}, "234567"},
      {"stream ends early", {piece(2, "234", false)}, "234"},
      {"last flag too soon", {piece(2, "23", true), piece(4, "45", true)}, "23"},
      {"nothing at all", {}, ""},
      {"too many bytes in one chunk", {piece(2, "23456789", true)}, "234567"},
      {"too many chunks", {piece(2, "234567", false), piece(8, "89ab", false), piece(12, "cd", true)},
       "234567"},
      {"offsets ignored", {piece(0, "012", false), piece(3, "345", true)}, std::nullopt},
      {"gap", {piece(2, "234", false), piece(6, "678", true)}, std::nullopt},
      {"overlap", {piece(2, "234", false), piece(4, "456", true)}, std::nullopt},
  };
  // Here the bytes kept equal the length, 6. "too many bytes in one chunk" keeps "234567" of
  // "23456789". "too many chunks" fills exactly with its first chunk and stops on the next. "last
  // flag too soon" gives "23" because the flag ends the read before the second chunk.
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.chunks);
    auto data = read_session_prefix(engine, session, 2, 6);
    if (!c.want) {
      ASSERT_FALSE(data);
      // Only misplaced chunks fail a prefix read, and the bytes gathered before them are not
      // returned.
      EXPECT_THAT(data.error().message(), ::testing::StartsWith("read range chunk at offset "));
      continue;
    }
    ASSERT_TRUE(data) << base::format_error_chain(data.error());
    EXPECT_EQ(*data, *c.want);
  }
}

TEST_F(ReadSessionsTest, APrefixReadOfTheServersBytesStopsAtTheEndOfTheRevision) {
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  // Unscripted, the real server answers. A prefix read does not clamp to size_bytes, so 15+100
  // keeps up to 100 bytes and gets 5 only because the server's stream ends there.
  auto middle = read_session_prefix(engine, session, 4, 7);
  ASSERT_TRUE(middle) << base::format_error_chain(middle.error());
  EXPECT_EQ(*middle, kContent.substr(4, 7));
  auto tail = read_session_prefix(engine, session, 15, 100);
  ASSERT_TRUE(tail) << base::format_error_chain(tail.error());
  EXPECT_EQ(*tail, kContent.substr(15));
}

TEST_F(ReadSessionsTest, HostileStreamsFailClearlyInBoundedTime) {
  using namespace std::chrono_literals;
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  // The same session, announced as 1 TiB long.
  pb::OpenReadSessionResponse huge;
  huge.set_session_id(session.session_id);
  huge.set_content_revision_id(session.content_revision_id);
  // Only the size differs from the real session, so the server still streams the real 20 bytes.
  huge.set_size_bytes(uint64_t{1} << 40);
  struct Case {
    std::string name;
    std::function<void()> script;
    uint64_t offset, length;
    std::chrono::milliseconds read_idle_limit;  // for the range read only
    std::string want;
  };
  // Case one has all 6 bytes yet fails because no chunk is marked last. Case two expects
  // min(UINT64_MAX, 2^40) = 1099511627776 bytes and gets 20, while the buffer is reserved only up
  // to one message. Case three holds the reply for an hour against a 1 s idle limit.
  const std::vector<Case> cases = {
      {"every byte but no last flag",
       [&] { script({piece(2, "234", false), piece(5, "567", false)}); }, 2, 6,
       protocol::kDefaultCallIdleLimit,
       "read range ended without its last chunk after 6 bytes from offset 2"},
      {"a session size of 2^40, everything asked for",
       [&] { faults().reply_with(SyncMethod::kOpenReadSession, huge); }, 0, UINT64_MAX,
       protocol::kDefaultCallIdleLimit,
       "read range returned 20 of the 1099511627776 bytes expected from offset 0"},
      {"a reply that never comes", [&] { faults().delay_next(SyncMethod::kReadRange, 1h); }, 0,
       20, 1s,
       "status: DeadlineExceeded, message: \"no progress on the call for 1 s: cancelled\", "
       "details: [], metadata: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // Each read opens its own session inside the task, so a scripted open reply applies to it, and
    // the test thread can bound the wait.
    auto read = std::async(std::launch::async, [&]() -> Result<std::string> {
      auto opened = open_read_session(engine, "f", file_.revision_id);
      if (!opened) return std::unexpected(opened.error());
      // The idle limit is lowered only around the range read and is then put back, so the open and
      // later cases keep the default.
      engine.client().set_idle_limit(c.read_idle_limit);
      auto data = read_session_range(engine, read_session_from("f", *opened), c.offset, c.length);
      engine.client().set_idle_limit(protocol::kDefaultCallIdleLimit);
      return data;
    });
    if (read.wait_for(60s) != std::future_status::ready) {
      server_->stop();  // ends a held call, so the test can end
      FAIL() << "the read never ended";
    }
    auto data = read.get();
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message(), c.want);
  }
}

TEST_F(ReadSessionsTest, AStreamEndingWithAStatusFails) {
  SyncEngine engine = memory_engine();
  const ReadSession session = open(engine);
  // One chunk passes, then the stream ends with UNAVAILABLE, and the read keeps the gRPC code, 14.
  faults().end_stream_after(SyncMethod::kReadRange, 1,
                            grpc::Status(grpc::StatusCode::UNAVAILABLE, "cut"));
  auto data = read_session_range(engine, session, 0, 20);
  ASSERT_FALSE(data);
  ASSERT_TRUE(data.error().grpc_status().has_value());
  EXPECT_EQ(data.error().grpc_status()->code, 14);
}

TEST_F(ReadSessionsTest, AnExpiredOrUnknownSessionIsRefusedByTheServer) {
  SyncEngine engine = memory_engine();
  ReadSession session = open(engine);
  ASSERT_TRUE(close_read_session(engine, session, protocol::kCloseReasonCancelledByOs));
  EXPECT_EQ(drive().read_sessions().at(0).close_reason, "cancelled_by_os");
  // After the close the server refuses the read, which fails with the server's gRPC status rather
  // than a local check.
  auto data = read_session_range(engine, session, 0, 4);
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().grpc_status().has_value());
}

}  // namespace
}  // namespace quenzil::engine
