// The server-event bridge against the test server's WebSocket endpoint on
// loopback: the handshake, what each event leads to, the reconnect back-off
// on an injected clock, the end of a superseded bridge, and how a dead
// connection is told from a quiet one.
#include "app/src/ws_bridge/ws_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ws_bridge/ws_address.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "base/rt/mutex.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/http_test_server.h"
#include "testing/silent_ws_peer.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

using ::quenzil::testkit::HttpTestServer;
using ::quenzil::testkit::HttpTestServerOptions;
using ::quenzil::testkit::SilentWsPeer;
using ::quenzil::testkit::WsConnectionScript;
using ::quenzil::testkit::WsFrame;
using ::quenzil::testkit::kTestWait;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// TearDown searches every captured log line for this token, so any test that logs it fails.
constexpr std::string_view kToken = "tok-S3CRET-481516";
constexpr std::string_view kTarget = "quenzil_tauri_lib::ws_bridge";

// A clock whose waits end at once by jumping to their deadline; it records
// how long each wait was meant to last, so back-offs are read off it.
class JumpingRecordingClock final : public base::Clock {
 public:
  // Wall and steady time read the same counter, which starts at 1,000,000 ms and is moved only by
  // block.
  uint64_t now_ms() const override { return now_.load(); }
  uint64_t steady_ms() const override { return now_.load(); }

  std::vector<uint64_t> waits() const {
    rt::MutexLock lock(mutex_);
    return waits_;
  }
  // Waits up to kTestWait for at least `count` recorded waits and returns false on timeout, so
  // tests can ASSERT on it.
  bool await_waits(size_t count) const {
    rt::UniqueLock lock(mutex_);
    return changed_.wait_for(lock, kTestWait, [&]() REQUIRES(mutex_) { return waits_.size() >= count; });
  }

 private:
  // A timed wait never sleeps. It records its length and jumps now_ to the deadline, so the caller
  // sees the wait time out at once. Example: deadline 1,000,500 with now_ at 1,000,000 records 500
  // and leaves now_ at 1,000,500. A wait without a deadline still blocks on the condition variable
  // until notified.
  void block(base::ClockWait& wait, std::unique_lock<std::mutex>& lock, uint64_t deadline) const override {
    if (deadline == base::kNoDeadline) {
      wait.cv().wait(lock);
      return;
    }
    {
      rt::MutexLock guard(mutex_);
      waits_.push_back(deadline - now_.load());
    }
    // Notified after the guard is released, so a waiter in await_waits can take the mutex and see
    // the new length.
    changed_.notify_all();
    now_.store(deadline);
  }

  mutable std::atomic<uint64_t> now_{1'000'000};
  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  mutable std::vector<uint64_t> waits_ GUARDED_BY(mutex_);
};

// Values are spliced in without escaping, so arguments must not contain quotes or backslashes;
// file_name defaults to "a.docx".
std::string document_event(std::string_view change_type, std::string_view by_user,
                           std::string_view file_name = "a.docx") {
  return R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",)"
         R"("space_id":"99999999-8888-7777-6666-555555555555","file_name":")" +
         std::string(file_name) + R"(","space_name":"Team","change_type":")" + std::string(change_type) +
         R"(","by_user":")" + std::string(by_user) + R"(","at":"2026-01-02T03:04:05Z"})";
}

// The item id here is uppercase without dashes, and the username key is left out when nullopt,
// which the bridge logs as "unknown".
std::string lock_event(std::string_view action, std::optional<std::string_view> username) {
  std::string text = R"({"at":"t-lock","type":"lock_changed","item_id":"0A1B2C3D4E5F6789ABCDEF0123456789",)"
                     R"("file_name":"c.xlsx","action":")" +
                     std::string(action) + "\"";
  if (username) text += R"(,"username":")" + std::string(*username) + "\"";
  return text + "}";
}

const std::string kConnected =
    R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t"})";
// The item id is sent braced and uppercase; the bridge's log line shows it in lowercase dashed
// form.
const std::string kPresence =
    R"({"type":"presence_update","item_id":"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}",)"
    R"("user_id":"11111111-2222-3333-4444-555555555555","username":"cy","action":"viewing","at":"t"})";

class WsBridgeTest : public ::testing::Test {
 protected:
  // The server accepts only this token, so a bridge started with another token is refused with
  // HTTP 401.
  void SetUp() override {
    HttpTestServerOptions options;
    options.account.token = std::string(kToken);
    auto server = HttpTestServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // The bridge is stopped first so no more lines are logged while they are being checked.
  void TearDown() override {
    stop_bridge();
    for (const auto& line : capture_.lines()) EXPECT_THAT(line.message, Not(HasSubstr(kToken)));
  }

  // A fresh AppState is created on each call, and the bridge gets that state's current generation,
  // so a newly started bridge is never stale.
  void start_bridge(std::shared_ptr<const base::Clock> clock, std::string token = std::string(kToken),
                    std::string url = "") {
    // The notification switches are read from this test's data folder.
    state_.emplace(AppState::create(std::move(clock),
                                    base::unowned_file_system(base::posix_file_system()),
                                    dir_.path()));
    // An empty url means the test server's own WebSocket address.
    if (url.empty()) url = ws_url();
    bridge_ = spawn_ws_bridge(handle_, *state_, "ann", std::move(url), std::move(token),
                              state_->session_generation->load(), options_);
  }
  void start_bridge() { start_bridge(clock_); }

  // request_stop cancels the bridge's token and join waits for it. Resetting bridge_ makes the
  // later TearDown call return at once.
  void stop_bridge() {
    if (!bridge_.joinable()) return;
    bridge_.request_stop();
    EXPECT_TRUE(bridge_.join());
    bridge_ = {};
  }

  // Supersedes the bridge's session.
  void advance_generation() { state_->session_generation->fetch_add(1); }

  std::string ws_url() const { return ws_url_for_server(server_->url()); }
  std::vector<std::string> messages() const { return capture_.messages(kTarget); }
  std::vector<std::string> messages_at(log::Level level) const {
    std::vector<std::string> found;
    for (const auto& line : capture_.lines()) {
      if (line.target == kTarget && line.level == level) found.push_back(line.message);
    }
    return found;
  }
  // Counts only requests that reached the server's WebSocket path; an attempt refused on the
  // client adds nothing.
  size_t attempts() const { return server_->requests().count(::quenzil::testkit::kWsPath); }
  bool await_attempts(size_t n) const { return server_->requests().wait_for_count(::quenzil::testkit::kWsPath, n, kTestWait); }
  // Once the bridge has made its `attempt`th attempt and waits after it.
  bool await_wait_after(size_t attempt) const { return await_attempts(attempt) && clock_->await_blocked(1); }
  std::vector<nlohmann::ordered_json> activity() const { return handle_->payloads("sync:activity"); }
  // A zero-length wait that consumes a pending notice, so a second call returns false unless the
  // daemon was woken again.
  bool daemon_woken() { return state_->daemon_wake->wait_for(*clock_, 0) == rt::NotifyWait::kNotified; }

  log::LogCapture capture_;
  ::quenzil::testkit::TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000'000);
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
  WsBridgeOptions options_;
  std::unique_ptr<HttpTestServer> server_;
  std::optional<AppState> state_;
  rt::NamedThread bridge_;  // last: stopped before what it uses goes
};

TEST_F(WsBridgeTest, TheHandshakeOffersTheTokenAsTheOneSubprotocol) {
  // The lock event is the only activity, so waiting for it proves the handshake finished before
  // the request is inspected.
  server_->ws().script_next(WsConnectionScript::sending({WsFrame::text(lock_event("acquired", "dee"))}));
  start_bridge();
  ASSERT_TRUE(handle_->await_events(1, kTestWait));

  const auto requests = server_->requests().of(::quenzil::testkit::kWsPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/ws");
  EXPECT_EQ(request.header("sec-websocket-protocol"), "bearer." + std::string(kToken));
  EXPECT_EQ(request.header("upgrade"), "websocket");
  EXPECT_EQ(request.header("sec-websocket-version"), "13");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server_->port()));
  // Only the subprotocol carries the token: no Authorization, Cookie or Origin header is sent.
  EXPECT_EQ(request.header("authorization"), std::nullopt);
  EXPECT_EQ(request.header("cookie"), std::nullopt);
  EXPECT_EQ(request.header("origin"), std::nullopt);
  EXPECT_THAT(messages(), ElementsAre("WS bridge: connecting to " + ws_url(), "WS bridge: connected",
                                      "WS bridge: lock_acquired file=c.xlsx by=dee"));
}

TEST_F(WsBridgeTest, DocumentAndLockEventsBecomeActivityEntriesAndNotifications) {
  // Switches lock notifications on, so lock entries from other users are notified too.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir_.file("settings.json"), R"({"notifyLockEvents":true})"));
  server_->ws().script_next(WsConnectionScript::sending({
                                 WsFrame::text(kConnected),
                                 WsFrame::text(kPresence),
                                 WsFrame::text(document_event("uploaded", "bob")),
                                 WsFrame::text(document_event("deleted", "ANN", "b.docx")),
                                 WsFrame::text(lock_event("acquired", "dee")),
                                 WsFrame::text(lock_event("Acquired", std::nullopt)),
                                 // The user's own: recorded last, never notified.
                                 WsFrame::text(lock_event("released", "ann")),
                             }));
  start_bridge();
  // Five entries are recorded (two document changes, three lock changes); connected and presence
  // only produce log lines.
  ASSERT_TRUE(handle_->await_events(5, kTestWait));

  using Json = nlohmann::ordered_json;
  // isMine compares by_user with "ann" ignoring case, so "ANN" counts as mine. Lock entries carry
  // no space name, and the lock without a user has byUser null and isMine false.
  const Json want[] = {
      Json::parse(R"({"id":1,"at":"2026-01-02T03:04:05Z","kind":"uploaded_remote","fileName":"a.docx",)"
                  R"("byUser":"bob","spaceName":"Team","isMine":false})"),
      Json::parse(R"({"id":2,"at":"2026-01-02T03:04:05Z","kind":"deleted_remote","fileName":"b.docx",)"
                  R"("byUser":"ANN","spaceName":"Team","isMine":true})"),
      Json::parse(R"({"id":3,"at":"t-lock","kind":"lock_acquired","fileName":"c.xlsx",)"
                  R"("byUser":"dee","spaceName":null,"isMine":false})"),
      Json::parse(R"({"id":4,"at":"t-lock","kind":"lock_released","fileName":"c.xlsx",)"
                  R"("byUser":null,"spaceName":null,"isMine":false})"),
  };
  const auto payloads = activity();
  EXPECT_THAT(std::vector(payloads.begin(), payloads.begin() + 4), ElementsAre(want[0], want[1], want[2], want[3]));
  const auto logged = state_->activity_log->recent(10);
  ASSERT_EQ(logged.size(), 5u);
  // recent lists newest first: id 5 is the user's own release, and index 4 is the first upload.
  EXPECT_EQ(logged[0].id, 5u);  // newest first
  EXPECT_EQ(logged[4].file_name, "a.docx");
  // The user's own deletion is not shown; the lock switch is on.
  EXPECT_EQ(handle_->notifications().size(), 3u);
  // Connected and presence events appear only here, never as activity.
  EXPECT_THAT(messages(), ElementsAre("WS bridge: connecting to " + ws_url(), "WS bridge: connected",
                                      "WS bridge: authenticated as ann",
                                      "WS bridge: presence action=viewing item=0a1b2c3d-4e5f-6789-abcd-ef0123456789 user=cy",
                                      "WS bridge: document_uploaded file=a.docx by=bob",
                                      "WS bridge: document_deleted file=b.docx by=ANN",
                                      "WS bridge: lock_acquired file=c.xlsx by=dee",
                                      "WS bridge: lock_Acquired file=c.xlsx by=unknown",
                                      "WS bridge: lock_released file=c.xlsx by=ann"));
}

TEST_F(WsBridgeTest, OnlyDocumentChangesWakeTheDaemon) {
  start_bridge();
  // Waits for the open so the frames pushed below reach this connection.
  ASSERT_TRUE(server_->ws().wait_for_open(1, kTestWait));
  server_->ws().push(WsFrame::text(kConnected));
  server_->ws().push(WsFrame::text(kPresence));
  server_->ws().push(WsFrame::text(lock_event("acquired", "dee")));
  // One event is the lock; connected, presence and lock events leave the daemon asleep.
  ASSERT_TRUE(handle_->await_events(1, kTestWait));
  EXPECT_FALSE(daemon_woken());

  server_->ws().push(WsFrame::text(document_event("created", "bob")));
  server_->ws().push(WsFrame::text(lock_event("released", "dee")));  // handled after the wake
  // Three events in all: the first lock, the document change and the second lock, handled in order
  // on one thread.
  ASSERT_TRUE(handle_->await_events(3, kTestWait));
  EXPECT_TRUE(daemon_woken());
  // The wake is a single pending notice, consumed by the first check.
  EXPECT_FALSE(daemon_woken());  // once
}

TEST_F(WsBridgeTest, WhatCannotBeReadIsLoggedAndSkipped) {
  // Only the last frame yields activity. The others are bad JSON, a document event without
  // item_id, a binary frame with valid JSON, and a ping.
  server_->ws().script_next(WsConnectionScript::sending({
                                 WsFrame::text("not json"),
                                 WsFrame::text(R"({"type":"document_changed"})"),
                                 WsFrame::binary(document_event("uploaded", "bob")),
                                 WsFrame::ping("abc"),
                                 WsFrame::text(document_event("uploaded", "bob")),
                             }));
  start_bridge();
  ASSERT_TRUE(handle_->await_events(1, kTestWait));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0]["fileName"], "a.docx");
  // None of the unusable frames ended or replaced the connection.
  EXPECT_EQ(server_->ws().accepted(), 1u);  // one connection throughout
  // Parse errors are logged at debug with the text; the binary frame leaves no line, and the ping
  // is logged by its payload length of 3 bytes.
  EXPECT_THAT(messages_at(log::Level::Debug),
              ElementsAre("WS bridge: unparseable (expected ident at line 1 column 2): not json",
                          "WS bridge: unparseable (missing field `item_id` at line 1 column 27): "
                          R"({"type":"document_changed"})",
                          "WS bridge: ping (3 bytes)"));
}

TEST_F(WsBridgeTest, AnEndedConnectionIsRetriedAfterTheDelayTheBackOffHasReached) {
  // The first connection ends with a close frame, the second is dropped without one; both count as
  // clean ends, not errors.
  server_->ws().script_next(WsConnectionScript::sending({WsFrame::close()}));
  server_->ws().script_next(WsConnectionScript::sending({WsFrame::drop()}));
  start_bridge();
  ASSERT_TRUE(await_wait_after(1));
  // Ends the first 500ms wait. It timed out rather than being notified, so the next wait is
  // 1000ms.
  clock_->advance(500);
  ASSERT_TRUE(await_wait_after(2));
  clock_->advance(1000);
  ASSERT_TRUE(server_->ws().wait_for_accepted(3, kTestWait));

  const std::string connecting = "WS bridge: connecting to " + ws_url();
  const auto lines = messages();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 7),
              ElementsAre(connecting, "WS bridge: connected", "WS bridge: server closed",
                          "WS bridge: connection closed, reconnecting in 500ms", connecting,
                          "WS bridge: connected", "WS bridge: connection closed, reconnecting in 1000ms"));
  // Both connections were ended by the server; the bridge sent no close of its own.
  EXPECT_EQ(server_->ws().closed_by_client(), 0u);
}

TEST_F(WsBridgeTest, FailedAttemptsWaitDoublingUpTo30Seconds) {
  // Every connection answers without a subprotocol, so every handshake fails.
  server_->ws().set_default_script(WsConnectionScript::answering(WsConnectionScript::Protocol::kOmit));
  auto clock = std::make_shared<JumpingRecordingClock>();
  start_bridge(clock);
  // The jumping clock lets nine back-off waits pass without real time.
  ASSERT_TRUE(clock->await_waits(9));
  // With the generation moved on, the bridge may end by itself before stop_bridge's request
  // arrives; either way the join succeeds.
  advance_generation();
  stop_bridge();

  const auto waits = clock->waits();
  // Doubling from 500 gives 16000 after five steps; the next, 32000, is over the cap, so the wait
  // stays at 30000.
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 9),
            (std::vector<uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  const auto errors = messages_at(log::Level::Error);
  // errors[i] names the delay of waits[i], so errors[7] shows the capped 30000ms.
  ASSERT_GE(errors.size(), 8u);
  EXPECT_EQ(errors[0],
            "WS bridge: error: WebSocket handshake failed: the server answered without a subprotocol, "
            "reconnecting in 500ms");
  EXPECT_EQ(errors[7],
            "WS bridge: error: WebSocket handshake failed: the server answered without a subprotocol, "
            "reconnecting in 30000ms");
}

TEST_F(WsBridgeTest, EveryRefusedHandshakeIsAFailedAttempt) {
  struct Case {
    std::optional<WsConnectionScript::Protocol> answer;  // none: the token is wrong
    std::string_view error;
  };
  const Case cases[] = {
      {WsConnectionScript::Protocol::kOmit, "WebSocket handshake failed: the server answered without a subprotocol"},
      {WsConnectionScript::Protocol::kOther, "WebSocket handshake failed: the server answered another subprotocol"},
      {std::nullopt, "WebSocket handshake refused with HTTP status 401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    capture_.clear();
    server_->requests().clear();
    // Without a scripted answer the bridge sends "another-token", which the server refuses with
    // 401.
    if (c.answer) server_->ws().script_next(WsConnectionScript::answering(*c.answer));
    // Each case starts a new bridge on fresh state and stops it before the next, so each sees only
    // its own first attempt.
    start_bridge(clock_, c.answer ? std::string(kToken) : "another-token");
    ASSERT_TRUE(await_wait_after(1));
    EXPECT_THAT(messages_at(log::Level::Error),
                ElementsAre("WS bridge: error: " + std::string(c.error) + ", reconnecting in 500ms"));
    stop_bridge();
  }
  // No refused handshake produced any activity.
  EXPECT_THAT(activity(), IsEmpty());
}

TEST_F(WsBridgeTest, ReconnectNowCutsTheWaitShortAndResetsTheDelay) {
  // Every attempt fails, so each wait is logged at error with its delay.
  server_->ws().set_default_script(WsConnectionScript::answering(WsConnectionScript::Protocol::kOmit));
  start_bridge();
  ASSERT_TRUE(await_wait_after(1));
  clock_->advance(500);
  ASSERT_TRUE(await_wait_after(2));
  clock_->advance(1000);
  ASSERT_TRUE(await_wait_after(3));
  // Ends the third wait without moving the clock; the next delay resets to 500 instead of reaching
  // 4000.
  state_->reconnect_now->notify_waiters();  // the clock stays where it is
  ASSERT_TRUE(await_wait_after(4));

  std::vector<std::string> delays;
  // The last word of each error line is its delay.
  for (const auto& line : messages_at(log::Level::Error)) delays.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_THAT(delays, ElementsAre("500ms", "1000ms", "2000ms", "500ms"));
}

TEST_F(WsBridgeTest, AStaleGenerationEndsTheBridgeAfterAWait) {
  server_->ws().set_default_script(WsConnectionScript::answering(WsConnectionScript::Protocol::kOmit));
  start_bridge();
  ASSERT_TRUE(await_wait_after(1));
  // The generation moves on during the first wait; when the wait times out, run's stale check ends
  // the bridge before a second attempt.
  advance_generation();
  clock_->advance(500);
  EXPECT_TRUE(bridge_.join());  // ends by itself
  EXPECT_EQ(attempts(), 1u);
  // The bridge logs the generation it was started with, 0 on a freshly created state.
  EXPECT_EQ(messages().back(), "WS bridge: stopping stale session generation 0");
}

TEST_F(WsBridgeTest, ASupersededBridgeClosesItsConnectionInsteadOfActingOnEvents) {
  start_bridge();
  ASSERT_TRUE(server_->ws().wait_for_open(1, kTestWait));
  // The bridge is already blocked in its read; the pushed message wakes it, and the stale check
  // after the read closes the connection without recording anything.
  advance_generation();
  server_->ws().push(WsFrame::text(document_event("uploaded", "bob")));
  ASSERT_TRUE(server_->ws().wait_for_closed_by_client(1, kTestWait));
  EXPECT_TRUE(bridge_.join());
  EXPECT_THAT(activity(), IsEmpty());
  EXPECT_EQ(state_->activity_log->size(), 0u);
  // No entry, no emitted event and no daemon wake came from the message.
  EXPECT_FALSE(daemon_woken());
  EXPECT_EQ(messages().back(), "WS bridge: stopping stale session generation 0");
  // A stale bridge ends instead of reconnecting.
  EXPECT_EQ(server_->ws().accepted(), 1u);
}

TEST_F(WsBridgeTest, ATokenWithAControlCharacterNeverLeavesTheClient) {
  // The newline is caught before opening, so the server sees no request and the bridge goes
  // straight to its reconnect wait.
  start_bridge(clock_, "tok-S3CRET-481516\nx");
  ASSERT_TRUE(clock_->await_blocked(1));
  EXPECT_EQ(attempts(), 0u);
  EXPECT_THAT(messages_at(log::Level::Error),
              ElementsAre("WS bridge: error: the bearer token holds a control character and cannot be sent, "
                          "reconnecting in 500ms"));
}

TEST_F(WsBridgeTest, PlainTextToAnotherHostIsWarnedAboutOnce) {
  struct Case {
    std::string url;
    size_t warnings;
  };
  // Nothing listens on port 1: each attempt fails at once.
  const Case cases[] = {
      {"ws://0.0.0.0:1/api/ws", 1},
      {"ws://127.0.0.1:1/api/ws", 0},
      {"ws://localhost:1/api/ws", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    capture_.clear();
    auto clock = std::make_shared<JumpingRecordingClock>();
    start_bridge(clock, std::string(kToken), c.url);
    // At least three waits mean at least three attempts, yet there is only one warning: it is
    // given once per run.
    ASSERT_TRUE(clock->await_waits(3));
    stop_bridge();
    EXPECT_GE(messages_at(log::Level::Error).size(), 3u);
    const auto warnings = messages_at(log::Level::Warn);
    EXPECT_EQ(warnings.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(warnings[0], "WS bridge: " + c.url + " is not encrypted; the sign-in token travels in clear text");
    }
  }
}

TEST_F(WsBridgeTest, AConnectionThatAnswersNoPingFailsAfterTheIdleLimitAndIsReopened) {
  // The peer completes the handshake, then sends nothing and answers no ping.
  SilentWsPeer peer(SilentWsPeer::Silence::kAfterTheHandshake);
  // With 300ms of silence allowed, the read fails once that time passes without an answer.
  options_.timeouts.idle = 300ms;
  start_bridge(clock_, std::string(kToken), peer.url());
  ASSERT_TRUE(peer.wait_for_answered(1, kTestWait));
  // The manual clock holding a waiter means the failed read has turned into a reconnect wait.
  ASSERT_TRUE(clock_->await_blocked(1));  // the read failed; the bridge waits to reconnect
  // The idle limit is measured in real time, not on the manual clock, so real elapsed time since
  // the handshake is compared.
  EXPECT_GE(std::chrono::steady_clock::now() - peer.answered_at(0), options_.timeouts.idle);
  EXPECT_THAT(messages(), ElementsAre("WS bridge: connecting to " + peer.url(), "WS bridge: connected",
                                      "WS bridge: error: WebSocket read failed: the server was silent for 300 ms "
                                      "and did not answer a ping, reconnecting in 500ms"));
  // The client pinged once before it gave up, then dropped the connection.
  const auto sent = peer.sent_after_handshake(0, kTestWait);
  ASSERT_TRUE(sent);
  EXPECT_THAT(*sent, StartsWith("\x89"));

  // Ending the 500ms wait leads to a second handshake with the same peer.
  clock_->advance(500);
  EXPECT_TRUE(peer.wait_for_answered(2, kTestWait));
}

TEST_F(WsBridgeTest, AQuietConnectionWhoseServerAnswersPingsStaysOpen) {
  // With a 400ms idle limit a ping goes out after 200ms of silence, so six pings span about
  // 1200ms, three idle periods.
  options_.timeouts.idle = 400ms;
  start_bridge();
  ASSERT_TRUE(server_->ws().wait_for_open(1, kTestWait));
  // A ping goes out after every half idle period without traffic: three
  // idle periods of silence pass.
  ASSERT_TRUE(server_->ws().wait_for_pings_received(6, kTestWait));
  server_->ws().push(WsFrame::text(document_event("uploaded", "bob")));
  ASSERT_TRUE(handle_->await_events(1, kTestWait));

  // The connection was never replaced: one accepted and still open when the event arrived.
  EXPECT_EQ(server_->ws().accepted(), 1u);
  EXPECT_EQ(server_->ws().open(), 1u);
  EXPECT_THAT(messages(), ElementsAre("WS bridge: connecting to " + ws_url(), "WS bridge: connected",
                                      "WS bridge: document_uploaded file=a.docx by=bob"));
}

}  // namespace
}  // namespace quenzil::app
