// The browser sign-in's loopback listener against raw loopback peers: the
// spare connections browsers open, requests that come in pieces or in
// forms it does not take, and more connections than it holds at once.
#include "app/src/signin/callback_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/rt/cancel.h"
#include "base/rt/mutex.h"
#include "testing/loopback_client.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

using quenzil::testkit::LoopbackClient;
using quenzil::testkit::kTestWait;

// The system clock, counting the listener's reads of its steady time: the
// listener reads it each time it wakes, before it waits again, so a test
// can tell when what it sent has been taken in.
class CountingClock final : public base::Clock {
 public:
  uint64_t now_ms() const override { return base::system_clock().now_ms(); }
  uint64_t steady_ms() const override {
    {
      rt::MutexLock lock(mutex_);
      ++reads_;
    }
    changed_.notify_all();
    return base::system_clock().steady_ms();
  }

  size_t reads() const {
    rt::MutexLock lock(mutex_);
    return reads_;
  }
  // Whether the steady time has been read at least `count` times, waiting
  // for it at most `bound`.
  bool await_reads(size_t count, std::chrono::milliseconds bound = kTestWait) const {
    rt::UniqueLock lock(mutex_);
    return changed_.wait_for(lock, bound, [&]() REQUIRES(mutex_) { return reads_ >= count; });
  }

 private:
  // The listener waits in poll, not on the clock; a wait here may end
  // early, which its contract allows.
  void block(base::ClockWait& wait, std::unique_lock<std::mutex>& lock,
             uint64_t deadline) const override {
    const uint64_t now = base::system_clock().steady_ms();
    if (now < deadline) {
      const uint64_t left = std::min<uint64_t>(deadline - now, 60'000);
      wait.cv().wait_for(lock, std::chrono::milliseconds(left));
    }
  }

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  mutable size_t reads_ GUARDED_BY(mutex_) = 0;
};

std::string page(const std::string& outcome) {
  const std::string body = "<html><body><h2>Test SSO sign-in " + outcome +
                           "</h2><p>You can close this window and return to "
                           "Quenzil.</p></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kBrowserRequest =
    "GET /callback?code=the-code&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class CallbackListenerTest : public ::testing::Test {
 protected:
  // Binds a listener and lets it wait on its own thread for at most `limit`;
  // returns once it waits.
  void start(std::chrono::milliseconds limit = kTestWait,
             uint64_t line_limit_ms = CallbackListener::kRequestLineLimitMs) {
    auto listener = CallbackListener::bind_loopback();
    ASSERT_TRUE(listener) << listener.error().message();
    const auto port = listener->port();
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
    started_ = clock_.steady_ms();
    const uint64_t deadline = started_ + static_cast<uint64_t>(limit.count());
    const size_t reads = clock_.reads();
    waiting_ = std::async(std::launch::async, [this, deadline, line_limit_ms, l = std::move(*listener)]() mutable {
      return std::move(l).wait_for_desktop_callback("Test SSO", clock_, deadline, stop_, line_limit_ms);
    });
    ASSERT_TRUE(clock_.await_reads(reads + 1));
  }

  LoopbackClient connect() {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client;
  }

  base::Result<CallbackValues> outcome() {
    if (waiting_.wait_for(kTestWait) != std::future_status::ready) return base::fail("still waiting");
    return waiting_.get();
  }

  // Plays the browser on a connection of its own: its request, then all it
  // is answered.
  std::string browser_visit() {
    LoopbackClient browser = connect();
    EXPECT_TRUE(browser.send(kBrowserRequest));
    return browser.received();
  }

  void expect_the_browsers_code() {
    const auto values = outcome();
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(*values, (CallbackValues{"the-code", std::nullopt}));
  }

  CountingClock clock_;
  const rt::CancelToken stop_ = rt::CancelToken::cancellable();
  uint16_t port_ = 0;
  uint64_t started_ = 0;
  std::future<base::Result<CallbackValues>> waiting_;
};

TEST_F(CallbackListenerTest, TheBrowserIsTheFirstConnectionToSendAGetLine) {
  struct Case {
    const char* name;
    std::optional<std::string> first_sends;  // none: it closes at once
    bool answered_before_the_browser;        // else it stays open until the end
    std::string first_gets;
  };
  const std::string bad_request = bad_request_answer();
  const Case cases[] = {
      {"a silent spare connection", "", false, ""},
      {"a connection that closes at once", std::nullopt, false, ""},
      {"half a request line", "GET /callback?code=stolen", false, ""},
      {"a POST", "POST /callback?code=wrong HTTP/1.1\r\n\r\n", true, bad_request},
      {"a lower-case method", "get /callback?code=wrong HTTP/1.1\r\n", true, bad_request},
      {"HTTP/2", "GET /callback?code=wrong HTTP/2.0\r\n", true, bad_request},
      {"no version", "GET /callback?code=wrong\r\n", true, bad_request},
      {"no target", "GET  HTTP/1.1\r\n", true, bad_request},
      {"an empty line", "\r\n", true, bad_request},
      {"4096 bytes without a line feed", std::string(4096, 'G'), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    LoopbackClient first = connect();
    if (c.first_sends) {
      ASSERT_TRUE(first.send(*c.first_sends));
    } else {
      first.shut_down();
    }
    if (c.answered_before_the_browser) {
      EXPECT_EQ(first.received(), c.first_gets);
    }

    EXPECT_EQ(browser_visit(), page("complete"));
    expect_the_browsers_code();
    if (!c.answered_before_the_browser) {
      EXPECT_EQ(first.received(), c.first_gets);
    }
    EXPECT_FALSE(LoopbackClient(port_).connected()) << "the listener is closed";
  }
}

TEST_F(CallbackListenerTest, ARequestLineInPiecesIsReadWhole) {
  start();
  size_t reads = clock_.reads();
  LoopbackClient browser = connect();
  ASSERT_TRUE(clock_.await_reads(reads + 1)) << "the connection is taken";
  // Each piece is taken in before the next leaves; the third ends the line.
  for (const std::string piece : {"GET /callback?co", "de=the-co"}) {
    SCOPED_TRACE(piece);
    reads = clock_.reads();
    ASSERT_TRUE(browser.send(piece));
    ASSERT_TRUE(clock_.await_reads(reads + 1));
  }
  ASSERT_TRUE(browser.send("de&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(browser.received(), page("complete"));
  expect_the_browsers_code();
}

TEST_F(CallbackListenerTest, OnlySilentConnectionsEndInTheTimeOutAtTheDeadline) {
  constexpr std::chrono::milliseconds kLimit{300};
  start(kLimit);
  std::vector<LoopbackClient> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect());
  const auto values = outcome();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "Timed out waiting for browser sign-in to complete");
  EXPECT_GE(clock_.steady_ms() - started_, static_cast<uint64_t>(kLimit.count()));
  for (LoopbackClient& client : silent) EXPECT_EQ(client.received(), "") << "closed unanswered";
  EXPECT_FALSE(LoopbackClient(port_).connected());
}

// Idle connections from any local program held every slot, and the
// browser waited until they went. A newcomer now takes the place of the
// oldest silent one.
TEST_F(CallbackListenerTest, SilentConnectionsInEverySlotDoNotKeepTheBrowserOut) {
  start();
  constexpr size_t kSilent = CallbackListener::kMaxOpenConnections + 4;
  std::vector<LoopbackClient> silent;
  for (size_t i = 0; i < kSilent; ++i) silent.push_back(connect());
  // One that has begun its line keeps its place before the silent ones.
  ASSERT_TRUE(silent[0].send("GET /callback?co"));

  EXPECT_EQ(browser_visit(), page("complete"));
  expect_the_browsers_code();
  // The browser and the four beyond the cap took the places of the oldest
  // silent ones, which were closed as they went; the rest at the end.
  for (size_t i = 1; i < kSilent; ++i) {
    EXPECT_EQ(silent[i].received(), "") << i;
    EXPECT_TRUE(silent[i].peer_closed()) << i;
  }
}

TEST_F(CallbackListenerTest, AConnectionWithoutARequestLineInTimeIsClosed) {
  constexpr uint64_t kLineLimitMs = 200;
  start(kTestWait, kLineLimitMs);
  LoopbackClient silent(port_, std::chrono::seconds(10));
  ASSERT_TRUE(silent.connected());
  LoopbackClient halfway(port_, std::chrono::seconds(10));
  ASSERT_TRUE(halfway.send("GET /callback?code=slow"));
  EXPECT_EQ(silent.received(), "");
  EXPECT_TRUE(silent.peer_closed()) << "closed before the read bound ran out";
  EXPECT_EQ(halfway.received(), "");
  EXPECT_TRUE(halfway.peer_closed());
  // The listener waits on for the browser.
  EXPECT_EQ(browser_visit(), page("complete"));
  expect_the_browsers_code();
}

TEST_F(CallbackListenerTest, TheBrowsersErrorChoosesTheFailedPage) {
  start();
  LoopbackClient browser = connect();
  ASSERT_TRUE(browser.send("GET /callback?error=access+denied HTTP/1.0\n\n"));
  EXPECT_EQ(browser.received(), page("failed"));
  const auto values = outcome();
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, (CallbackValues{std::nullopt, "access denied"}));
}

TEST_F(CallbackListenerTest, CancellingEndsTheWaitAndClosesThePortAndEveryConnection) {
  start();
  LoopbackClient silent = connect();
  stop_.cancel();
  const auto values = outcome();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "Browser sign-in was cancelled");
  EXPECT_EQ(silent.received(), "") << "closed without an answer";
  EXPECT_FALSE(LoopbackClient(port_).connected());
}

}  // namespace
}  // namespace quenzil::app
