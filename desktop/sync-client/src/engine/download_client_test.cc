/*
 * Tests DownloadClient against the test server holding a space with "a.txt" and "b.txt". Two
 * clients over the engine's channel show that a stalled download does not hold up another client's
 * download. A client made through setup_of and connect still downloads after its engine is
 * destroyed. Both tests check the bearer token the server saw, and that cancelling a client's
 * token ends its stalled call with CANCELLED.
 */
#include "sync-client/src/engine/download_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::EngineTest;
using testkit::SyncMethod;

class DownloadClientTest : public EngineTest {
 protected:
  void SetUp() override {
    start_server(testkit::SyncTestServerOptions{});
    space_ = drive().add_space("Team").value();
    a_ = drive().put_file(space_.item_id, "a.txt", "alpha", {"a", "text/plain"}).value();
    b_ = drive().put_file(space_.item_id, "b.txt", "beta", {"b", "text/plain"}).value();
  }

  // The whole revision through `client`, or the call's failure.
  static Result<std::string> download(DownloadClient& client, const protocol::SyncItem& item) {
    QZ_TRY(auto request, client.authorized(protocol::DownloadRevisionRequest{
                             .item_id = item.item_id, .revision_id = item.revision_id}));
    auto stream = client.client().download_revision(std::move(request));
    std::string bytes;
    for (;;) {
      QZ_TRY(std::optional<protocol::DownloadRevisionChunk> chunk, stream.next());
      if (!chunk) break;
      bytes += chunk->chunk;
      if (chunk->eof) break;
    }
    return bytes;
  }

  protocol::SyncItem space_, a_, b_;
};

TEST_F(DownloadClientTest, DownloadsRunBesideEachOtherWithTheEnginesTokenAndEndWithTheirToken) {
  SyncEngine engine = memory_engine();
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  DownloadClient held(engine, stop);
  // A default cancel token, so cancelling `stop` must not reach this client.
  DownloadClient other(engine, {});

  faults().stall_after(SyncMethod::kDownloadRevision, 0);  // the first download hangs
  auto hanging = std::async(std::launch::async, [&] { return download(held, a_); });
  // Waits, up to 30 seconds, for the server to log the stalled request, so the second download
  // starts while the first is held.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (requests().of(SyncMethod::kDownloadRevision).empty() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(requests().of(SyncMethod::kDownloadRevision).size(), 1u);

  // Another client's download goes through meanwhile, over the same channel.
  auto beta = download(other, b_);
  ASSERT_TRUE(beta) << base::format_error_chain(beta.error());
  EXPECT_EQ(*beta, "beta");
  // Both the stalled and the finished download carry the engine's token.
  for (const auto& call : requests().of(SyncMethod::kDownloadRevision)) {
    EXPECT_EQ(call.header("authorization"), "Bearer " + *server_->token());
  }

  // Only `held` is tied to `stop`; its stalled call must come back CANCELLED within 30 seconds.
  stop.cancel();
  ASSERT_EQ(hanging.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto ended = hanging.get();
  ASSERT_FALSE(ended);
  ASSERT_TRUE(ended.error().grpc_status().has_value()) << base::format_error_chain(ended.error());
  EXPECT_EQ(ended.error().grpc_status()->code, static_cast<int>(grpc::StatusCode::CANCELLED)) << base::format_error_chain(ended.error());
}

// A client with a connection of its own serves the engine's server with the
// engine's token, needs nothing of the engine once made, and ends its calls
// with its token; a server it cannot reach fails the connect instead.
TEST_F(DownloadClientTest, AClientWithItsOwnConnectionDownloadsWithTheEnginesTokenAndEndsWithItsToken) {
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  DownloadClientSetup setup;
  {
    SyncEngine engine = memory_engine();
    setup = DownloadClient::setup_of(engine);
  }
  auto own = DownloadClient::connect(setup, stop, std::chrono::seconds(10));
  ASSERT_TRUE(own) << base::format_error_chain(own.error());
  auto alpha = download(*own, a_);
  ASSERT_TRUE(alpha) << base::format_error_chain(alpha.error());
  EXPECT_EQ(*alpha, "alpha");
  ASSERT_EQ(requests().of(SyncMethod::kDownloadRevision).size(), 1u);
  EXPECT_EQ(requests().of(SyncMethod::kDownloadRevision)[0].header("authorization"), "Bearer " + *server_->token());

  faults().stall_after(SyncMethod::kDownloadRevision, 0);
  auto hanging = std::async(std::launch::async, [&] { return download(*own, b_); });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The second logged request is the stalled one; the first was "alpha".
  while (requests().of(SyncMethod::kDownloadRevision).size() < 2 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.cancel();
  ASSERT_EQ(hanging.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto ended = hanging.get();
  ASSERT_FALSE(ended);
  ASSERT_TRUE(ended.error().grpc_status().has_value()) << base::format_error_chain(ended.error());
  EXPECT_EQ(ended.error().grpc_status()->code, static_cast<int>(grpc::StatusCode::CANCELLED));

  // A loopback port the test expects nothing to answer on, so connect fails within its 500 ms
  // limit.
  setup.server_url = "http://127.0.0.1:1";
  EXPECT_FALSE(DownloadClient::connect(setup, {}, std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace quenzil::engine
