/*
 * Tests how auth failures are recognised, how sign-ins are compared, and how a refused session is
 * torn down. The fixture starts each test with the session in memory at generation 4 and a
 * connected engine. The tests vary what auth.json holds, run handle_auth_failure, and check the
 * status text, the file, the events, the logs and the shared state. The final test then signs in
 * again through a password login against test servers, to show the expired session's place and
 * spaces come back.
 */
#include "app/src/daemon/auth_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "app/src/auth/auth_config_file.h"
#include "app/src/auth/expired_session.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/signin/password_sign_in.h"
#include "app/src/state/session_generation.h"
#include "base/log/log_capture.h"
#include "base/files.h"
#include "testing/daemon/daemon_test_fixture.h"
#include "testing/http_test_server.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IsAuthError, LooksAtTheOutermostMessageInAnyLetterCase) {
  struct Case {
    base::Error error;
    bool want;
  };
  // The wrapped row shows causes are ignored, and the double-space row shows the match is a
  // literal substring, not a loose phrase match.
  const Case cases[] = {
      {base::Error(R"(status: Unauthenticated, message: "token expired", details: [], metadata: {})"), true},
      {base::Error("server says: Invalid Token"), true},
      {base::Error("UNAUTHENTICATED"), true},
      {base::Error("status: Unavailable, message: \"down\""), false},
      {base::Error("failed during sync bootstrap", base::Error("status: Unauthenticated")), false},
      {base::Error("invalid  token"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(is_auth_error(c.error), c.want);
  }
}

TEST(IsDifferentSignIn, ComparesTheAccountAndPlaceButNotTheNames) {
  AuthConfig base_config;
  base_config.server_url = "https://a";
  base_config.bearer_token = "t";
  base_config.sync_root = "/home/ann/Q";
  base_config.selected_space_ids = {"s1"};
  base_config.device_id = "d";
  base_config.device_name = "n";
  base_config.username = "ann";

  struct Case {
    const char* what;
    void (*change)(AuthConfig&);
    bool want;
  };
  // Each row changes one field of a copy of base_config; the rows marked false are the fields
  // is_different_sign_in leaves out.
  const Case cases[] = {
      {"nothing", [](AuthConfig&) {}, false},
      {"username", [](AuthConfig& c) { c.username = "bob"; }, false},
      {"email", [](AuthConfig& c) { c.user_email = "x@y"; }, false},
      {"telemetry", [](AuthConfig& c) { c.telemetry_enabled = true; }, false},
      {"token", [](AuthConfig& c) { c.bearer_token = "u"; }, true},
      {"server", [](AuthConfig& c) { c.server_url = "https://b"; }, true},
      {"grpc url present", [](AuthConfig& c) { c.grpc_url = "https://g"; }, true},
      {"sync root", [](AuthConfig& c) { c.sync_root = "/home/ann/R"; }, true},
      {"space order", [](AuthConfig& c) { c.selected_space_ids = {"s1", "s2"}; }, true},
      {"device", [](AuthConfig& c) { c.device_id = "e"; }, true},
      {"device name", [](AuthConfig& c) { c.device_name = "m"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthConfig other = base_config;
    c.change(other);
    EXPECT_EQ(is_different_sign_in(base_config, other), c.want);
  }
}

class AuthFailureTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    session_ = account();
    session_.selected_space_ids = {"space-1"};
    state_.auth_config->set(session_);
    // Generation 4, so a test can take a stop token for it and watch handling cancel it as the
    // generation becomes 5.
    state_.session_generation->store(4);
    auto engine = engine::SyncEngine::connect(config(), clock_, base::posix_file_system());
    ASSERT_TRUE(engine);
    // A live engine, so the tests can check the handling drops it from state.
    state_.engine->set(engine::SharedEngine(std::move(*engine)));
  }

  std::filesystem::path auth_file() const { return auth_config_path(data()); }
  void store(const AuthConfig& config) { ASSERT_TRUE(save_auth_config(base::posix_file_system(), auth_file(), config)); }

  // Runs the handling and gives the offline status's error text.
  std::string handle() {
    // Each call expects exactly one status event; tests that run the handling more than once read
    // state_.status instead.
    handle_auth_failure("status: Unauthenticated", *handle_, state_, session_);
    const auto statuses = handle_->payloads("sync:status_changed");
    if (statuses.size() != 1) {
      ADD_FAILURE() << "one status expected";
      return {};
    }
    // A fresh offline snapshot: nothing pending, no last sync time, and the session's sync root as
    // the display path.
    EXPECT_EQ(statuses[0]["state"], "offline");
    EXPECT_EQ(statuses[0]["pendingCount"], 0);
    EXPECT_TRUE(statuses[0]["lastSyncAt"].is_null());
    EXPECT_EQ(statuses[0]["syncRootDisplay"], root().string());
    return statuses[0]["lastError"].get<std::string>();
  }

  AuthConfig session_;
  log::LogCapture logs_;
};

TEST_F(AuthFailureTest, WithoutAStoredSignInTheSessionExpires) {
  // With no file, the single log line shows that neither the missing file nor clearing it raises a
  // warning.
  EXPECT_EQ(handle(), kSessionExpiredText);
  EXPECT_FALSE(std::filesystem::exists(auth_file()));
  EXPECT_THAT(logs_.messages(kDaemonLogTarget),
              ElementsAre("sync daemon invalidated session after auth failure: status: Unauthenticated"));
}

TEST_F(AuthFailureTest, EndsTheSessionAndTellsTheInterfaceStatusFirst) {
  store(session_);
  // Taken for generation 4 before the handling, so its cancellation proves the generation moved
  // on.
  const rt::CancelToken stop = session_stop_token(state_, 4);
  base::ManualClock waiter_clock;
  // The waiter's manual clock never advances, so only notify_waiters can end the wait;
  // await_blocked(1) makes sure it is already waiting before handle() runs.
  auto daemon = std::async(std::launch::async, [&] { return state_.daemon_wake->wait_for(waiter_clock, 10'000); });
  ASSERT_TRUE(waiter_clock.await_blocked(1));

  EXPECT_EQ(handle(), kSessionExpiredText);
  EXPECT_EQ(daemon.get(), rt::NotifyWait::kNotified);
  EXPECT_EQ(state_.session_generation->load(), 5u);
  EXPECT_TRUE(stop.is_cancelled());
  EXPECT_FALSE(state_.engine->lock()->has_value());
  EXPECT_EQ(state_.auth_config->get(), std::nullopt);
  EXPECT_EQ(state_.status->get().state, SyncState::kOffline);
  EXPECT_FALSE(std::filesystem::exists(auth_file())) << "the refused sign-in is forgotten on disk";
  // Status first, then auth state: the interface sees offline before it sees the sign-out.
  EXPECT_THAT(event_names(), ElementsAre("sync:status_changed", "auth:state_changed"));
  // Setup reads as incomplete because the sign-in was cleared from state.
  EXPECT_EQ(handle_->payloads("auth:state_changed")[0],
            (nlohmann::ordered_json{{"isAuthenticated", false}, {"isSetupComplete", false}}));
}

TEST_F(AuthFailureTest, ANewerCompleteSignInOnDiskIsKept) {
  AuthConfig newer = session_;
  newer.bearer_token = "fresh-token";
  store(newer);
  // A different token with the setup still complete counts as a changed sign-in, so the file
  // survives.
  EXPECT_EQ(handle(), kSessionChangedText);
  auto kept = load_auth_config(base::posix_file_system(), auth_file());
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->bearer_token, "fresh-token");
  EXPECT_EQ(state_.auth_config->get(), std::nullopt) << "memory forgets it all the same";
}

TEST_F(AuthFailureTest, AStoredSignInThatIsNotNewerOrNotCompleteIsDeleted) {
  struct Case {
    const char* what;
    void (*change)(AuthConfig&);
  };
  // First case: the new token fails the setup test for lack of spaces. Second case: only fields
  // that is_different_sign_in ignores differ. Both end as an expiry.
  const Case cases[] = {
      {"another token but no space", [](AuthConfig& c) {
         c.bearer_token = "fresh";
         c.selected_space_ids.clear();
       }},
      {"only the names differ", [](AuthConfig& c) {
         c.username = "ann2";
         c.user_email = "other@example.com";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthConfig stored = session_;
    c.change(stored);
    store(stored);
    // Runs repeatedly in one fixture, so the check reads state_.status rather than counting status
    // events.
    handle_auth_failure("invalid token", *handle_, state_, session_);
    EXPECT_EQ(state_.status->get().last_error, std::string(kSessionExpiredText));
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
  }
}

TEST_F(AuthFailureTest, AnUnreadableStoredSignInCountsAsExpired) {
  // Malformed JSON makes the reload fail, which is logged and then treated like no stored sign-in.
  std::ofstream(auth_file()) << "{ not json";
  EXPECT_EQ(handle(), kSessionExpiredText);
  EXPECT_FALSE(std::filesystem::exists(auth_file()));
  const auto lines = logs_.messages(kDaemonLogTarget);
  // Two lines: the reload warning, then the final invalidation message.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("failed to reload auth config after auth error: failed to "
                                              "parse auth config"));
}

// The server ends the session (the token refused), then the same user signs
// in again: the session is picked up where it ended, with the local state
// and its queued changes, the sync folder, the spaces and the sync
// server's own address.
TEST_F(AuthFailureTest, SigningInAgainAsTheExpiredSessionsUserPicksItUp) {
  quenzil::testkit::HttpTestServerOptions http_options;
  http_options.account.user.username = "ann";
  http_options.account.token = "fresh-token";
  auto http = quenzil::testkit::HttpTestServer::start(std::move(http_options));
  ASSERT_TRUE(http) << http.error().message();
  // The sign-in goes to the HTTP server while sync uses the test sync server, so the kept grpc_url
  // can be told apart from server_url afterwards.
  session_.server_url = (*http)->url();
  session_.grpc_url = server_->url();
  store(session_);
  // Known contents in the state files, so the later sign-in can be shown to leave them as they
  // were.
  const std::vector<std::string> state_files = {"sync_state.db", "sync_manifest.json", "conflicts.json"};
  for (const auto& name : state_files) {
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data() / name, "queued edits"));
  }

  EXPECT_EQ(handle(), kSessionExpiredText);
  ASSERT_FALSE(std::filesystem::exists(auth_file()));
  const auto kept = load_expired_session(base::posix_file_system(), data());
  ASSERT_TRUE(kept);
  // The kept account carries an empty token, so only a new sign-in can make it usable again.
  EXPECT_EQ(kept->bearer_token, "") << "the refused token is not kept";

  const SignInPlaces places{dir_.file("home") / "Quenzil"};
  // Same user name as the server's account, so login treats it as the expired session's user and
  // resumes it.
  const auto user = login(*handle_, state_, places, (*http)->url(), "ann", "test-password");
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  for (const auto& name : state_files) {
    EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data() / name).value_or("gone"), "queued edits")
        << name;
  }
  const auto saved = load_auth_config(base::posix_file_system(), auth_file());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->bearer_token, "fresh-token");
  // The new token comes from the login, while grpc_url, sync root and spaces come from the kept
  // session.
  EXPECT_EQ((*saved)->grpc_url, session_.grpc_url);
  EXPECT_EQ((*saved)->sync_root, session_.sync_root);
  EXPECT_EQ((*saved)->selected_space_ids, session_.selected_space_ids);
  EXPECT_EQ(state_.auth_config->get(), **saved);
  // The expired-session file is consumed once the session is picked up.
  EXPECT_FALSE(std::filesystem::exists(expired_session_path(data())));
}

}  // namespace
}  // namespace quenzil::app
