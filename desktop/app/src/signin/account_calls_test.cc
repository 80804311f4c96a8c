// The sign-in's requests and every failure text they give, against the HTTP
// test server on loopback.
#include "app/src/signin/account_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "testing/http_test_server.h"
#include "testing/loopback_port.h"

namespace quenzil::app {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using quenzil::testkit::HttpTestServer;

// Every test gets a fresh test server, so its request log and scripted answers start empty.
class AccountCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenzil::testkit::HttpTestServerOptions options;
    // A quote and a backslash in the password let the login test check the JSON escaping;
    // post_login must send this password to receive "test-token".
    options.account.user.password = R"(pa"ss\word)";
    auto server = HttpTestServer::start(options);
    // On a failed start the server's own error text is shown.
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(AccountCallsTest, LoginPostsTheNameAndPasswordAsCompactEscapedJson) {
  // All three trailing slashes are dropped, so the target is still exactly "/api/auth/login".
  const auto token = post_login(server_->url() + "///", "test-user", R"(pa"ss\word)");
  ASSERT_TRUE(token) << base::format_error_chain(token.error());
  EXPECT_EQ(*token, "test-token");

  // The log must hold just this one request, so the sign-in sent nothing before or after it.
  const auto sent = server_->requests().all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/auth/login");
  // The quote becomes \" and the backslash becomes \\, with no blanks between keys and values.
  EXPECT_EQ(sent[0].body, R"({"username":"test-user","password":"pa\"ss\\word"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  // Any header name outside these four fails the test; the value is printed to show which one it
  // was.
  for (const auto& [name, value] : sent[0].headers) {
    EXPECT_THAT(name, AnyOf("Host", "Accept", "Content-Type", "Content-Length")) << value;
  }
}

TEST_F(AccountCallsTest, TheOtherRequestsGoWhereTheyShouldWithWhatTheyShould) {
  // A single trailing "/" is dropped as well.
  const auto config = fetch_auth_server_config(server_->url() + "/");
  ASSERT_TRUE(config) << base::format_error_chain(config.error());
  ASSERT_EQ(config->providers.size(), 1u);
  EXPECT_EQ(config->providers[0].id, "test-sso");

  // The test server issues a code that its exchange endpoint trades for "test-token".
  const std::string code = server_->account().issue_desktop_code();
  const auto token = exchange_desktop_code(server_->url(), code);
  ASSERT_TRUE(token) << base::format_error_chain(token.error());
  EXPECT_EQ(*token, "test-token");

  const auto me = get_me(server_->url(), "test-token");
  ASSERT_TRUE(me) << base::format_error_chain(me.error());
  EXPECT_EQ(me->username, "test-user");
  EXPECT_EQ(me->role, "member");

  const auto sent = server_->requests().all();
  ASSERT_EQ(sent.size(), 3u);
  // The log keeps the requests in call order: the options, then the exchange, then the profile.
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "GET /api/auth/config");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[1].method + " " + sent[1].target, "POST /api/auth/desktop/exchange");
  // The code travels only in the JSON body, as {"code":"<code>"}.
  EXPECT_EQ(sent[1].body, R"({"code":")" + code + R"("})");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[2].method + " " + sent[2].target, "GET /api/auth/me");
  // Of the three requests, only the profile request carries the token, as "Bearer <token>".
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer test-token");
  EXPECT_EQ(sent[2].body, "");
}

// Whether a request succeeded, or its error.
template <typename T>
base::Status status_of(const base::Result<T>& result) {
  // Drops the value so that calls with different result types fit one table of Call.
  if (!result) return std::unexpected(result.error());
  return {};
}

// One request of the sign-in, run against `server`.
using Call = std::function<base::Status(const std::string& server)>;

// Each case scripts one answer for its path and expects the exact message. For example, 599 has no
// reason phrase and reads "<unknown status code>", and a 500 with an empty body leaves a trailing
// ": ".
TEST_F(AccountCallsTest, EveryFailureHasItsOwnText) {
  const Call login = [](const std::string& s) -> base::Status {
    return status_of(post_login(s, "test-user", R"(pa"ss\word)"));
  };
  const Call config = [](const std::string& s) -> base::Status {
    return status_of(fetch_auth_server_config(s));
  };
  const Call exchange = [](const std::string& s) -> base::Status {
    return status_of(exchange_desktop_code(s, "the-code"));
  };
  const Call me = [](const std::string& s) -> base::Status {
    return status_of(get_me(s, "test-token"));
  };
  struct Case {
    const char* name;
    const Call* call;
    std::string path;
    int status;
    std::string body;
    std::string want;
  };
  // The profile cases never show the body, not even "no such token". A JSON token "a\r\nX: y"
  // decodes to a carriage return and line feed, which usable_token refuses with the parse-failure
  // text.
  const Case cases[] = {
      {"login refused", &login, "/api/auth/login", 401, R"({"error":"bad password"})",
       R"(login failed (401 Unauthorized): {"error":"bad password"})"},
      {"login error, empty body", &login, "/api/auth/login", 500, "",
       "login failed (500 Internal Server Error): "},
      {"login, no token", &login, "/api/auth/login", 200, R"({"tok":"x"})",
       "failed to parse login response"},
      {"login, not JSON", &login, "/api/auth/login", 200, "<html>", "failed to parse login response"},
      {"login, empty token", &login, "/api/auth/login", 200, R"({"token":""})",
       "failed to parse login response"},
      {"login, token with a line break", &login, "/api/auth/login", 200, R"({"token":"a\r\nX: y"})",
       "failed to parse login response"},
      {"options refused", &config, "/api/auth/config", 503, "down",
       "auth config failed (503 Service Unavailable): down"},
      {"options, wrong shape", &config, "/api/auth/config", 200, R"({"providers":[]})",
       "failed to parse /api/auth/config response"},
      {"exchange refused", &exchange, "/api/auth/desktop/exchange", 401, "expired",
       "desktop exchange failed (401 Unauthorized): expired"},
      {"exchange, no token", &exchange, "/api/auth/desktop/exchange", 200, "{}",
       "failed to parse desktop exchange response"},
      {"exchange, empty token", &exchange, "/api/auth/desktop/exchange", 200, R"({"token":""})",
       "failed to parse desktop exchange response"},
      {"profile refused", &me, "/api/auth/me", 401, "no such token",
       "get_me failed (401 Unauthorized)"},
      {"profile, unknown status", &me, "/api/auth/me", 599, "",
       "get_me failed (599 <unknown status code>)"},
      {"profile without a role", &me, "/api/auth/me", 200,
       R"({"id":"u","username":"a","email":"e"})", "failed to parse /api/users/me response"},
  };
  // Every case scripts one fresh answer on the same server before its call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->script().answer_next(c.path, c.status, c.body);
    const base::Status result = (*c.call)(server_->url());
    // An unexpected success stops the loop at that case, before its message is read.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
  }
}

TEST_F(AccountCallsTest, AServerOutOfReachIsNamedByTheFullRequestAddress) {
  // Nothing listens on this port, so every request fails to connect.
  const std::string server = "http://127.0.0.1:" + std::to_string(quenzil::testkit::closed_loopback_port());
  struct Case {
    const char* name;
    base::Status result;
    std::string want;
  };
  // Each call runs as the table is built, and each passes an argument containing "secret" so the
  // chain can be searched for it.
  const Case cases[] = {
      {"login", status_of(post_login(server + "/", "u", "secret-pw")),
       "could not reach " + server + "/api/auth/login"},
      {"options", status_of(fetch_auth_server_config(server)),
       "could not reach " + server + "/api/auth/config"},
      {"exchange", status_of(exchange_desktop_code(server, "secret-code")),
       "could not reach " + server + "/api/auth/desktop/exchange"},
      {"profile", status_of(get_me(server, "secret-token")),
       "could not reach " + server + "/api/auth/me"},
      {"no scheme", status_of(post_login("drive.example", "u", "secret-pw")),
       "could not reach drive.example/api/auth/login"},
      {"a token that cannot be a header", status_of(get_me(server, "secret\ntoken")),
       "could not reach " + server + "/api/auth/me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    // The address, then the HTTP client's reason.
    EXPECT_THAT(c.result.error().message(), StartsWith(c.want + ": "));
    // The client's reason after ": " must not be empty: the message is longer than the prefix plus
    // two characters.
    EXPECT_GT(c.result.error().message().size(), c.want.size() + 2);
    // Searches the whole chain, causes included, so a secret that slipped into any cause also
    // fails the test.
    EXPECT_THAT(base::format_error_chain(c.result.error()), Not(HasSubstr("secret")));
  }
}

// The password, the browser's code and the token stay on the server they
// were meant for; the sign-in options may move elsewhere.
TEST_F(AccountCallsTest, ASecretFollowsNoRedirectToAnotherServer) {
  // A second server that serves as the redirect target.
  auto other = HttpTestServer::start({});
  ASSERT_TRUE(other) << other.error().message();
  // Scripts `path` on the first server to answer `status`, with a Location that points at the same
  // path on the other server.
  const auto send_away = [&](const std::string& path, int status) {
    quenzil::testkit::ScriptedAnswer away;
    away.status = status;
    away.headers = {{"Location", (*other)->url() + path}};
    server_->script().add(path, away);
  };
  // Each refused redirect ends in this text, after the target address.
  const std::string refusal = ": the request carries credentials, and the address is another server's";
  send_away("/api/auth/login", 307);
  const auto login = post_login(server_->url(), "test-user", R"(pa"ss\word)");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(), "login failed (307 Temporary Redirect): refused the redirect to " +
                                         (*other)->url() + "/api/auth/login" + refusal);
  send_away("/api/auth/desktop/exchange", 308);
  const auto exchange = exchange_desktop_code(server_->url(), server_->account().issue_desktop_code());
  ASSERT_FALSE(exchange);
  EXPECT_EQ(exchange.error().message(), "desktop exchange failed (308 Permanent Redirect): refused the redirect to " +
                                            (*other)->url() + "/api/auth/desktop/exchange" + refusal);
  send_away("/api/auth/me", 302);
  const auto me = get_me(server_->url(), "test-token");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(),
            "get_me failed (302 Found): refused the redirect to " + (*other)->url() + "/api/auth/me" + refusal);
  // None of the three requests that carry a password, code or token reached the other server.
  EXPECT_EQ((*other)->requests().all().size(), 0u);

  // The options fetch follows the 302, and the other server answers it exactly once.
  send_away("/api/auth/config", 302);
  EXPECT_TRUE(fetch_auth_server_config(server_->url()));
  EXPECT_EQ((*other)->requests().count("/api/auth/config"), 1u);
}

}  // namespace
}  // namespace quenzil::app
