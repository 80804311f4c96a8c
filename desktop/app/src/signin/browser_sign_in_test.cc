// The browser sign-in end to end: the HTTP test server plays the server and
// its provider page, the test plays the browser on loopback, the recording
// application handle catches the browser address.
#include "app/src/signin/browser_sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "testing/http_fetch.h"
#include "testing/http_test_server.h"
#include "testing/loopback_client.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quenzil::testkit::HttpTestServer;
using quenzil::testkit::LoopbackClient;
using quenzil::testkit::kTestWait;

// A GET fetch of `target`, with every other field left at its default.
quenzil::testkit::HttpFetch get(std::string target) {
  quenzil::testkit::HttpFetch request;
  request.target = std::move(target);
  return request;
}

// The loopback port named in the browser address.
int callback_port(const std::string& address) {
  // The encoded callback up to its port. std::stoi reads the digits and stops at the following
  // "%2F", and -1 means there is no callback.
  const std::string marker = "desktop_callback=http%3A%2F%2F127.0.0.1%3A";
  const size_t at = address.find(marker);
  if (at == std::string::npos) return -1;
  return std::stoi(address.substr(at + marker.size()));
}

// Each test starts its own HTTP test server. begin() runs the sign-in on another thread while the
// test body plays the browser.
class BrowserSignInTest : public ::testing::Test {
 protected:
  void start_server(quenzil::testkit::AccountApiOptions account = {}) {
    quenzil::testkit::HttpTestServerOptions options;
    options.account = std::move(account);
    auto server = HttpTestServer::start(options);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // Starts the sign-in on its own thread and waits until it opened the
  // browser; the address it opened.
  std::optional<std::string> begin(std::optional<std::string> provider = std::nullopt,
                                   std::chrono::milliseconds limit = std::chrono::seconds(240)) {
    // Runs on its own thread because begin_external_login blocks until the callback. The server
    // URL gets a trailing "/" to exercise the slash join.
    running_ = std::async(std::launch::async, [this, provider, limit] {
      BrowserSignInOptions options;
      options.callback_limit = limit;
      return begin_external_login(app_, state_, places_, server_->url() + "/", provider, options);
    });
    // opened_ counts addresses over several begin() calls in one test, so each call waits for one
    // more than before. Nothing within kTestWait gives nullopt.
    if (!app_.await_opened_urls(++opened_, kTestWait)) return std::nullopt;
    return app_.opened_urls().back();
  }

  base::Result<SignedInUser> outcome() {
    // Gives up after kTestWait instead of blocking the test on a sign-in that never ends.
    if (running_.wait_for(kTestWait) != std::future_status::ready) return base::fail("still running");
    return running_.get();
  }

  // Plays the browser: the request line for `target`, then all it gets back.
  std::string visit(int port, const std::string& target) {
    // received() returns everything the listener sent before closing, so an empty string means it
    // closed without an answer.
    LoopbackClient browser(port);
    EXPECT_TRUE(browser.connected());
    EXPECT_TRUE(browser.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    return browser.received();
  }

  quenzil::testkit::TempDir dir_;
  // data_ and places_ are built from dir_, and state_ from data_, so they must stay declared in
  // this order.
  const fs::path data_ = dir_.file("data");
  const SignInPlaces places_{dir_.file("home") / "Quenzil"};
  // Runs on the system clock, so the time limits in these tests are real milliseconds.
  const AppState state_ = testkit::test_app_state(base::system_clock(), data_, base::posix_file_system());
  testkit::RecordingAppHandle app_;
  std::unique_ptr<HttpTestServer> server_;
  std::future<base::Result<SignedInUser>> running_;
  size_t opened_ = 0;  // browser addresses opened so far
};

// The layout callback_answer produces for a 200 page, rebuilt here to compare the whole reply.
std::string page_answer(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// The first provider's label holds '&' and '<' to check the escaping. begin() passes no id, so
// that first provider is the one used.
TEST_F(BrowserSignInTest, TheProviderPageSendsTheBrowserBackWithACodeThatSignsIn) {
  quenzil::testkit::AccountApiOptions account;
  account.providers = {quenzil::testkit::TestSignInProvider{}, quenzil::testkit::TestSignInProvider{}};
  account.providers[0].label = "R&D <SSO>";
  account.providers[1].id = "other";
  account.providers[1].desktop_login_path = "/other/desktop?tenant=t";
  start_server(account);

  const auto address = begin();
  ASSERT_TRUE(address);
  const int port = callback_port(*address);
  EXPECT_EQ(*address, server_->url() + "/api/auth/oidc/test-sso/desktop?desktop_callback=" +
                          "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fcallback");

  // The provider's page sends the browser on to the callback.
  const quenzil::testkit::HttpReply page =
      quenzil::testkit::http_fetch(server_->port(), get(address->substr(server_->url().size())));
  ASSERT_EQ(page.status, 302);
  const std::string callback = page.header("Location");
  const std::string callback_base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_THAT(callback, StartsWith(callback_base + "/callback?code="));

  // Sends only the part after the loopback origin as the request target.
  EXPECT_EQ(visit(port, callback.substr(callback_base.size())),
            page_answer("<html><body><h2>R&amp;D &lt;SSO&gt; sign-in complete</h2><p>You can "
                        "close this window and return to Quenzil.</p></body></html>"));
  const auto user = outcome();
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(user->username, "test-user");
  EXPECT_EQ(state_.auth_config->get()->bearer_token, "test-token");
  // The generation went from 0 to 1, which the test takes as the local state being reset by the
  // sign-in.
  EXPECT_EQ(state_.session_generation->load(), 1u) << "the local state was reset";
  EXPECT_EQ(app_.payloads("auth:state_changed").size(), 1u);
  EXPECT_TRUE(fs::exists(data_ / "auth.json"));

  // One connection only: the port is closed now.
  EXPECT_FALSE(LoopbackClient(port).connected());
}

// "&" rather than "?" is used because the picked provider's path already carries "?tenant=t".
TEST_F(BrowserSignInTest, ThePickedProvidersPageKeepsItsQuery) {
  quenzil::testkit::AccountApiOptions account;
  account.providers = {quenzil::testkit::TestSignInProvider{}, quenzil::testkit::TestSignInProvider{}};
  account.providers[1].id = "other";
  account.providers[1].desktop_login_path = "/other/desktop?tenant=t";
  start_server(account);
  const auto address = begin("other");
  ASSERT_TRUE(address);
  const int port = callback_port(*address);
  EXPECT_EQ(*address, server_->url() + "/other/desktop?tenant=t&desktop_callback=" +
                          "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fcallback");
  // The provider's error text reaches the message after the "External sign-in failed: " prefix.
  visit(port, "/callback?error=cancelled");
  const auto user = outcome();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "External sign-in failed: cancelled");
}

// These cases run the sign-in on the test thread because each one fails before waiting for a
// browser. A new server replaces the last for every case.
TEST_F(BrowserSignInTest, FailuresBeforeTheBrowserOpensNothing) {
  struct Case {
    const char* name;
    std::function<void(quenzil::testkit::AccountApiOptions&)> server;
    std::optional<std::string> provider;
    std::string want;
  };
  const Case cases[] = {
      {"external sign-in off", [](auto& a) { a.desktop_external_auth_enabled = false; },
       std::nullopt, "External sign-in is not enabled on this server"},
      {"no providers", [](auto& a) { a.providers.clear(); }, "test-sso",
       "External sign-in is not enabled on this server"},
      {"unknown provider", [](auto&) {}, "TEST-SSO",
       "Provider 'TEST-SSO' is not available on this server"},
      // Pasted after "http://127.0.0.1:PORT" it would name the host evil.invalid.
      {"a sign-in path that leads elsewhere",
       [](auto& a) { a.providers[0].desktop_login_path = "@evil.invalid/x"; }, std::nullopt,
       R"(The server's sign-in path "@evil.invalid/x" does not start with a single "/")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quenzil::testkit::AccountApiOptions account;
    c.server(account);
    start_server(account);
    // This URL has no trailing slash, unlike begin().
    const auto user = begin_external_login(app_, state_, places_, server_->url(), c.provider);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message(), c.want);
    // Nothing was opened and no event was sent, because each failure comes before the address is
    // opened.
    EXPECT_TRUE(app_.opened_urls().empty());
    EXPECT_TRUE(app_.payloads("auth:browser_sign_in").empty());
  }
}

// fail_urls makes opening fail, so the test starts the run itself and waits for the event instead
// of using begin()'s opened-address count.
TEST_F(BrowserSignInTest, WithoutABrowserTheInterfaceGetsTheAddressToOpenByHand) {
  start_server();
  app_.fail_urls(true);
  running_ = std::async(std::launch::async, [this] {
    return begin_external_login(app_, state_, places_, server_->url(), std::nullopt);
  });
  ASSERT_TRUE(app_.await_event("auth:browser_sign_in"));
  const auto told = app_.payloads("auth:browser_sign_in").at(0);
  // The event still carries the address, with browserOpened false.
  EXPECT_EQ(told["browserOpened"], false);
  const std::string address = told["address"].get<std::string>();
  ASSERT_THAT(address, StartsWith(server_->url() + "/api/auth/oidc/test-sso/desktop?desktop_callback="));

  // The user opens it by hand: the sign-in goes on as with a browser.
  const int port = callback_port(address);
  const quenzil::testkit::HttpReply page =
      quenzil::testkit::http_fetch(server_->port(), get(address.substr(server_->url().size())));
  ASSERT_EQ(page.status, 302);
  const std::string callback_base = "http://127.0.0.1:" + std::to_string(port);
  visit(port, page.header("Location").substr(callback_base.size()));
  const auto user = outcome();
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(state_.auth_config->get()->bearer_token, "test-token");
}

// cancel() returns true while the sign-in holds the slot.
TEST_F(BrowserSignInTest, CancellingEndsTheWaitWithoutSigningInAndClosesThePort) {
  start_server();
  const auto address = begin();
  ASSERT_TRUE(address);
  ASSERT_TRUE(app_.await_event("auth:browser_sign_in"));
  EXPECT_EQ(app_.payloads("auth:browser_sign_in").at(0),
            (nlohmann::ordered_json{{"address", *address}, {"browserOpened", true}}));
  // The wait ends at once because the registered cancel callback wakes the listener's poll.
  EXPECT_TRUE(state_.browser_sign_in->cancel());
  const auto user = outcome();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Browser sign-in was cancelled");
  EXPECT_FALSE(LoopbackClient(callback_port(*address)).connected());
  // No credentials were stored, because the sign-in never reached the exchange.
  EXPECT_FALSE(state_.auth_config->get().has_value());
  EXPECT_FALSE(state_.browser_sign_in->cancel()) << "the ended sign-in gave its ticket back";
}

// All three cases share one server and call begin() again each time, each with a fresh listener
// and port.
TEST_F(BrowserSignInTest, WhatTheBrowserBringsBackDecidesThePageAndTheAnswer) {
  struct Case {
    const char* name;
    std::string target;
    std::string page;  // "" : no answer at all
    std::string want;
  };
  const std::string failed =
      "<html><body><h2>Test SSO sign-in failed</h2><p>You can close this window and return to "
      "Quenzil.</p></body></html>";
  const std::string complete =
      "<html><body><h2>Test SSO sign-in complete</h2><p>You can close this window and return to "
      "Quenzil.</p></body></html>";
  const Case cases[] = {
      {"an error", "/callback?code=c&error=access+denied", failed,
       "External sign-in failed: access denied"},
      {"no code", "/favicon.ico", complete, "Desktop callback did not include an auth code"},
      {"a code the server does not know", "/callback?code=forged", complete,
       R"(desktop exchange failed (401 Unauthorized): {"error":"invalid or expired code"})"},
  };
  start_server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto address = begin();
    ASSERT_TRUE(address);
    EXPECT_EQ(visit(callback_port(*address), c.target), page_answer(c.page));
    const auto user = outcome();
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message(), c.want);
  }
  // Only the forged-code case got as far as the exchange, hence one request in all.
  EXPECT_EQ(server_->requests().count("/api/auth/desktop/exchange"), 1u);
  EXPECT_FALSE(state_.auth_config->get().has_value());
}

// One connection closes and one stays silent before the browser arrives. Neither stops the
// browser's request from being read and answered.
TEST_F(BrowserSignInTest, SpareConnectionsBeforeTheBrowserAreLeftUnanswered) {
  start_server();
  const auto address = begin();
  ASSERT_TRUE(address);
  const int port = callback_port(*address);
  LoopbackClient closed(port);
  ASSERT_TRUE(closed.connected());
  closed.shut_down();
  LoopbackClient silent(port);
  ASSERT_TRUE(silent.connected());

  const quenzil::testkit::HttpReply provider =
      quenzil::testkit::http_fetch(server_->port(), get(address->substr(server_->url().size())));
  ASSERT_EQ(provider.status, 302);
  const std::string callback_base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(visit(port, provider.header("Location").substr(callback_base.size())),
            page_answer("<html><body><h2>Test SSO sign-in complete</h2><p>You can close this "
                        "window and return to Quenzil.</p></body></html>"));
  const auto user = outcome();
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(state_.auth_config->get()->bearer_token, "test-token");
  // The silent connection is dropped without a reply once the browser's callback returns.
  EXPECT_EQ(silent.received(), "") << "closed without an answer";
}

TEST_F(BrowserSignInTest, NoBrowserWithinTheLimitTimesOutAndClosesThePort) {
  start_server();
  // A 200 ms callback limit with no browser ever coming back.
  const auto address = begin(std::nullopt, std::chrono::milliseconds(200));
  ASSERT_TRUE(address);
  const auto user = outcome();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Timed out waiting for browser sign-in to complete");
  EXPECT_FALSE(LoopbackClient(callback_port(*address)).connected());
}

TEST_F(BrowserSignInTest, AConnectionThatStaysSilentEndsInTheTimeOut) {
  start_server();
  // The silent connection's own request-line limit drops it, but the overall 1500 ms limit still
  // ends the sign-in with a time-out.
  const auto address = begin(std::nullopt, std::chrono::milliseconds(1500));
  ASSERT_TRUE(address);
  LoopbackClient silent(callback_port(*address));
  ASSERT_TRUE(silent.connected());
  const auto user = outcome();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Timed out waiting for browser sign-in to complete");
  EXPECT_EQ(silent.received(), "") << "closed without an answer";
}

}  // namespace
}  // namespace quenzil::app
