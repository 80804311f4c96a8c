// The HTTP test server, driven by a plain Beast client on loopback: its
// account routes, its scripts and its request log.
#include "testing/http_test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "testing/http_fetch.h"

namespace quenzil::testkit {
namespace {

using ::testing::Pair;

// Bounds the wait on the request log in the test where a request is never answered.
constexpr std::chrono::seconds kWait{10};

// Only the parts of HttpReply these tests check, with the Location header pulled out.
struct Reply {
  int status = 0;  // 0: the connection closed without an answer
  std::string body;
  std::string location;
};

Reply fetch(int port, const std::string& method, const std::string& target, const std::string& body = "",
            const std::string& authorization = "") {
  // Aggregate order is method, target, headers, body; a non-empty body is sent as JSON by
  // http_fetch.
  HttpFetch request{method, target, {}, body};
  // An empty authorization string sends no Authorization header at all.
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  const HttpReply reply = http_fetch(port, request);
  return Reply{reply.status, reply.body, reply.header("Location")};
}

class HttpTestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Team holds a.txt (5 bytes) inside Docs and b.txt (3 bytes) at its top level, which makes 2
    // documents and 8 bytes; the spaces and storage answers below expect exactly those numbers.
    ASSERT_TRUE(drive_.add_space("Team", {"space-team", ""}));
    ASSERT_TRUE(drive_.create_folder("space-team", "Docs", {"docs", ""}));
    ASSERT_TRUE(drive_.put_file("docs", "a.txt", "hello", {"a", ""}));
    ASSERT_TRUE(drive_.put_file("space-team", "b.txt", "abc", {"b", ""}));
    ASSERT_TRUE(drive_.add_space("Empty", {"space-empty", ""}));
    HttpTestServerOptions options;
    options.drive = &drive_;
    options.account.quota_bytes = 1000;
    auto server = HttpTestServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  int port() const { return server_->port(); }

  // Declaration order matters: drive_ is built from clock_, and server_ is destroyed first because
  // the drive must outlive the server.
  base::ManualClock clock_{1'700'000'000'000};
  DriveModel drive_{clock_};
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(HttpTestServerTest, SignsInWithThePasswordAndAnswersTheTokenHolder) {
  const Reply login = fetch(port(), "POST", "/api/auth/login",
                            R"({"username":"test-user","password":"test-password"})");
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(login.body, R"({"token":"test-token"})");

  const Reply wrong = fetch(port(), "POST", "/api/auth/login",
                            R"({"username":"test-user","password":"nope"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(fetch(port(), "POST", "/api/auth/login", "not json").status, 400);
  // The login path answers GET with 405, not 404.
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/login").status, 405);

  const Reply me = fetch(port(), "GET", "/api/auth/me", "", "Bearer test-token");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"id":"user-1","username":"test-user","email":"test-user@example.com","role":"member"})");
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/me", "", "Bearer other").status, 401);
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/me").status, 401);

  server_->account().set_token(std::nullopt);  // then any bearer token passes
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/me", "", "Bearer other").status, 200);
  // A bearer scheme with no token after it is still refused.
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/me", "", "Bearer ").status, 401);
}

TEST_F(HttpTestServerTest, AnswersSpacesAndStorageFromTheDrive) {
  const Reply spaces = fetch(port(), "GET", "/api/spaces?mine_only=true&top_level_only=true", "",
                             "Bearer test-token");
  ASSERT_EQ(spaces.status, 200);
  EXPECT_EQ(spaces.body,
            R"([{"id":"space-team","name":"Team","document_count":2,"total_size_bytes":8,"owner_username":"test-user"},)"
            R"({"id":"space-empty","name":"Empty","document_count":0,"total_size_bytes":0,"owner_username":"test-user"}])");

  const Reply storage = fetch(port(), "GET", "/api/users/me/storage", "", "Bearer test-token");
  ASSERT_EQ(storage.status, 200);
  EXPECT_EQ(storage.body, R"({"used_bytes":8,"file_count":2,"quota_bytes":1000})");
  EXPECT_EQ(fetch(port(), "GET", "/api/spaces").status, 401);
  // No script entry, custom route or account route takes this path, so dispatch answers 404.
  EXPECT_EQ(fetch(port(), "GET", "/api/nothing").status, 404);
}

TEST_F(HttpTestServerTest, BrowserSignInRedirectsWithACodeThatExchangesOnce) {
  const Reply config = fetch(port(), "GET", "/api/auth/config");
  ASSERT_EQ(config.status, 200);
  const auto options = nlohmann::json::parse(config.body);
  // The start path comes from the config answer rather than a fixed string.
  const std::string start = options.at("providers").at(0).at("desktop_login_path");

  const Reply page = fetch(port(), "GET",
                           start + "?desktop_callback=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  ASSERT_EQ(page.status, 302);
  ASSERT_THAT(page.location, ::testing::StartsWith("http://127.0.0.1:5/callback?code="));
  // The callback URL has no '=' before the code, so everything after the first '=' is the code.
  const std::string code = page.location.substr(page.location.find('=') + 1);

  const std::string body = nlohmann::json{{"code", code}}.dump();
  const Reply exchanged = fetch(port(), "POST", "/api/auth/desktop/exchange", body);
  EXPECT_EQ(exchanged.status, 200);
  EXPECT_EQ(exchanged.body, R"({"token":"test-token"})");
  // Exchanging the same code a second time gets 401.
  EXPECT_EQ(fetch(port(), "POST", "/api/auth/desktop/exchange", body).status, 401);

  const std::string issued = server_->account().issue_desktop_code();
  EXPECT_EQ(fetch(port(), "POST", "/api/auth/desktop/exchange",
                  nlohmann::json{{"code", issued}}.dump())
                .status,
            200);
}

TEST_F(HttpTestServerTest, ScriptedAnswersServeTheirPathInOrderThenTheRouteAgain) {
  server_->script().answer_next("/api/auth/config", 500, "", 2);
  server_->script().answer_next("/api/auth/config", 299, "odd");
  // Two 500 answers plus one 299 answer make 3 pending.
  EXPECT_EQ(server_->script().pending("/api/auth/config"), 3u);

  EXPECT_EQ(fetch(port(), "GET", "/api/auth/config").status, 500);
  // Scripts match on the path without its query, so this request uses the second 500.
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/config?x=1").status, 500);
  const Reply odd = fetch(port(), "GET", "/api/auth/config");
  EXPECT_EQ(odd.status, 299);
  EXPECT_EQ(odd.body, "odd");
  // Once the script for the path is used up, the account route answers again.
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/config").status, 200);
  EXPECT_EQ(server_->script().pending("/api/auth/config"), 0u);
}

TEST_F(HttpTestServerTest, ScriptsCanCloseStayQuietSendRawBytesAndWait) {
  server_->script().close_next("/api/auth/me");
  // The connection closes after the request is read, so http_fetch's read fails and the status is
  // 0.
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/me", "", "Bearer test-token").status, 0);

  // These bytes go out exactly as written; because they form a complete response, the client
  // parses 200 and "abc".
  server_->script().reply_raw_next("/api/auth/me", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  const Reply raw = fetch(port(), "GET", "/api/auth/me");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, "abc");

  // The delay holds the answer on the server's timer; the answer still comes.
  server_->script().delay_next("/api/auth/config", std::chrono::milliseconds(50));
  EXPECT_EQ(fetch(port(), "GET", "/api/auth/config").status, 200);

  // A request never answered holds its connection until the server stops.
  server_->script().never_answer_next("/api/auth/config");
  // Runs on its own thread because no answer ever comes. The count of 2 includes the delayed
  // request above, so reaching 2 shows the quiet request was read. stop() then closes its
  // connection, and the fetch returns 0.
  std::thread quiet([&] { EXPECT_EQ(fetch(port(), "GET", "/api/auth/config").status, 0); });
  ASSERT_TRUE(server_->requests().wait_for_count("/api/auth/config", 2, kWait));
  server_->stop();
  quiet.join();
}

TEST_F(HttpTestServerTest, RecordsMethodTargetHeadersAndRawBodyAndTakesCustomRoutes) {
  // This is a plain POST, not an upgrade, so the custom route answers it.
  server_->route("/api/ws", [](const RecordedHttpRequest& r) {
    return HttpAnswer{418, "custom " + r.method, {{"Content-Type", "text/plain"}}};
  });
  const Reply custom = fetch(port(), "POST", "/api/ws?x=%20y", "{\"a\": 1}", "Bearer t");
  EXPECT_EQ(custom.status, 418);
  EXPECT_EQ(custom.body, "custom POST");

  const auto requests = server_->requests().of("/api/ws");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/ws?x=%20y");
  // Query values are kept as sent, still percent-encoded.
  EXPECT_EQ(requests[0].query_value("x"), "%20y");
  EXPECT_EQ(requests[0].body, "{\"a\": 1}");
  // The lowercase name finds the "Authorization" header that was sent.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t");
  // http_fetch added this Content-Type because the body was not empty.
  EXPECT_THAT(requests[0].headers, ::testing::Contains(Pair("Content-Type", "application/json")));
  EXPECT_EQ(server_->requests().count("/api/auth/me"), 0u);
}

}  // namespace
}  // namespace quenzil::testkit
