// Opening a WebSocket connection against loopback peers that fall silent at
// each step: the open must fail within the limit it was given, never hang.
#include "app/src/ws_bridge/ws_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testing/silent_ws_peer.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

using ::quenzil::testkit::SilentWsPeer;
using ::quenzil::testkit::kTestWait;
using namespace std::chrono_literals;

struct OpenOutcome {
  base::Result<std::unique_ptr<WsConnection>> result;
  std::chrono::steady_clock::duration took;
};

// Opens `url` on another thread; the test fails instead of hanging when the
// open has not ended within kTestWait (it is then cancelled).
OpenOutcome open_bounded(const std::string& url, const WsTimeouts& timeouts) {
  const auto address = parse_ws_url(url);
  EXPECT_TRUE(address) << address.error().message();
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  std::packaged_task<OpenOutcome()> task([&] {
    const auto start = std::chrono::steady_clock::now();
    auto result = open_ws_connection(*address, "bearer.t", WsTlsOptions{}, timeouts, nullptr, stop);
    return OpenOutcome{std::move(result), std::chrono::steady_clock::now() - start};
  });
  auto outcome = task.get_future();
  std::jthread runner(std::move(task));
  const bool ended = outcome.wait_for(kTestWait) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the open of " << url << " did not end";
  if (!ended) stop.cancel();
  return outcome.get();
}

TEST(WsConnection, OpeningAgainstAPeerThatStaysSilentFailsAtTheLimit) {
  struct Case {
    SilentWsPeer::Silence silence;
    std::string_view scheme;
    std::string_view error;  // after the step's name
  };
  const Case cases[] = {
      {SilentWsPeer::Silence::kNeverAccepts, "ws", "failed to connect to 127.0.0.1:{port}"},
      {SilentWsPeer::Silence::kFromTheStart, "ws", "WebSocket handshake failed"},
      {SilentWsPeer::Silence::kFromTheStart, "wss", "TLS handshake with 127.0.0.1 failed"},
  };
  WsTimeouts timeouts;
  timeouts.open = 300ms;
  for (const Case& c : cases) {
    SilentWsPeer peer(c.silence);
    const std::string url = peer.url(c.scheme);
    SCOPED_TRACE(url);
    std::string step(c.error);
    if (const auto at = step.find("{port}"); at != std::string::npos) {
      step.replace(at, 6, std::to_string(peer.port()));
    }

    const OpenOutcome outcome = open_bounded(url, timeouts);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(base::format_error_chain(outcome.result.error()), step + ": timed out after 300 ms");
    // Not sooner than the limit (the system's timers may fire a hair early).
    EXPECT_GE(outcome.took, timeouts.open * 9 / 10);
  }
}

TEST(WsConnection, ACloseFrameEndsCleanlyEvenWhenTheServerThenResets) {
  SilentWsPeer peer(SilentWsPeer::Silence::kAfterTheHandshake);
  const OpenOutcome opened = open_bounded(peer.url(), WsTimeouts{});
  ASSERT_TRUE(opened.result) << base::format_error_chain(opened.result.error());
  ASSERT_TRUE(peer.wait_for_answered(1, kTestWait));
  peer.close_then_reset(0);
  const auto message = (*opened.result)->read();
  ASSERT_TRUE(message) << base::format_error_chain(message.error());
  EXPECT_EQ(message->kind, WsMessage::Kind::kClose);
}

}  // namespace
}  // namespace quenzil::app
