// The account requests' texts and the HTTP client under them, against the
// HTTP test server on loopback.
#include "app/src/http/account_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/src/http/status_text.h"
#include "base/clock.h"
#include "base/rt/mutex.h"
#include "testing/http_test_server.h"
#include "testing/loopback_port.h"
#include "testing/sync_test_server.h"
#include "testing/test_certificates.h"
#include "testing/tls_http_peer.h"

namespace quenzil::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::HttpTestServer;

// Bounds every real-time wait in these tests, so a client that hangs fails the test instead of
// blocking it.
constexpr std::chrono::seconds kWait{20};

// What follows "could not reach <url>: " in the error's own text (the
// HTTP client's reason), or the whole text when it does not start so.
std::string unreached_reason(const base::Error& error, const std::string& url) {
  const std::string prefix = "could not reach " + url + ": ";
  const std::string& text = error.message();
  // The "(not unreached)" mark keeps the whole text visible, and a Not(HasSubstr) check can use it
  // to tell that the failure was not a "could not reach" one.
  return text.starts_with(prefix) ? text.substr(prefix.size()) : "(not unreached) " + text;
}

class AccountRequestTest : public ::testing::Test {
 protected:
  // Each test gets a fresh test server with default options, so scripted answers and recorded
  // requests never carry over between tests.
  void SetUp() override {
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  AccountRequest login(std::string password = "test-password") {
    AccountRequest request;
    request.operation = "login";
    request.method = HttpMethod::kPost;
    // The added "//" checks that account_url strips doubled slashes, so the target recorded by the
    // server is still "/api/auth/login".
    request.url = account_url(server_->url() + "//", "/api/auth/login");
    // The password is spliced in as it is, so callers pass plain words: the default one gets the
    // token answer, and "wrong" gets the server's 401.
    request.json_body = R"({"username":"test-user","password":")" + password + "\"}";
    return request;
  }

  AccountRequest get_me(std::string token) {
    AccountRequest request;
    request.operation = "get_me";
    request.url = account_url(server_->url(), "/api/auth/me");
    request.bearer_token = std::move(token);
    // With the body left out, a refused token shows only "get_me failed (401 Unauthorized)".
    request.body_in_failure = false;
    return request;
  }

  std::unique_ptr<HttpTestServer> server_;
};

TEST(AccountUrl, DropsEveryTrailingSlashAndAppendsThePathAsItIs) {
  struct Case {
    std::string_view server;
    std::string_view want;
  };
  const Case cases[] = {
      {"https://h", "https://h/api/auth/me"},
      {"https://h/", "https://h/api/auth/me"},
      {"https://h///", "https://h/api/auth/me"},
      {"https://h/base/", "https://h/base/api/auth/me"},
      {" https://h/ ", " https://h/ /api/auth/me"},
      {"h", "h/api/auth/me"},
      {"", "/api/auth/me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(account_url(c.server, "/api/auth/me"), c.want);
  }
}

TEST(StatusText, GivesTheCodeAndItsStandardPhrase) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // 299 has no standard phrase, yet a later test shows it still counts as a success, because
  // success is judged by the 200 to 299 range and not by the registry.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST_F(AccountRequestTest, SendsTheJsonBodyAndGivesTheAnswerOfA2xxStatus) {
  const auto answer = send_account_request(login());
  ASSERT_TRUE(answer) << base::format_error_chain(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"token":"test-token"})");

  // requests().of keeps only the requests made to that path, so this counts the sign-in alone.
  const auto sent = server_->requests().of("/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/auth/login");
  EXPECT_EQ(sent[0].body, R"({"username":"test-user","password":"test-password"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Expect"), std::nullopt);
  // Nothing of the client's own beyond what any HTTP request carries.
  for (const auto& [name, value] : sent[0].headers) {
    // Any extra header the client might add, such as Expect or a user agent, fails this check and
    // is printed with its value.
    EXPECT_THAT(name, ::testing::AnyOf("Host", "Accept", "Content-Type", "Content-Length")) << value;
  }

  const auto me = send_account_request(get_me("test-token"));
  ASSERT_TRUE(me) << base::format_error_chain(me.error());
  EXPECT_EQ(server_->requests().of("/api/auth/me").at(0).header("Authorization"), "Bearer test-token");
}

TEST_F(AccountRequestTest, StatusFailuresQuoteTheStatusAndTheBodysFirstKilobyte) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // A body of 5000 bytes is quoted up to 1024 bytes, followed by a mark that names the full 5000.
  // A body of exactly 1024 bytes is quoted whole, with no mark.
  const std::string long_body(5000, 'x');
  const std::string kilobyte_body(1024, 'x');
  // The 400 case checks that the invalid byte \xFF becomes the replacement character U+FFFD,
  // encoded as EF BF BD. The 302 has no Location header, so it is reported like any other failed
  // status.
  const Case cases[] = {
      {500, "", "login failed (500 Internal Server Error): "},
      {404, "no such page", "login failed (404 Not Found): no such page"},
      {599, "odd", "login failed (599 <unknown status code>): odd"},
      {302, "", "login failed (302 Found): "},  // a redirect without a place to go
      {400, "bad \xFF byte", "login failed (400 Bad Request): bad \xEF\xBF\xBD byte"},
      {503, kilobyte_body, "login failed (503 Service Unavailable): " + kilobyte_body},
      {503, long_body,
       "login failed (503 Service Unavailable): " + kilobyte_body + " [... cut: 5000 bytes in all]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // answer_next scripts only the next request to the path, and later ones get the server's
    // normal answer again.
    server_->script().answer_next("/api/auth/login", c.status, c.body);
    const auto answer = send_account_request(login());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.want);
  }

  // The server's own refusal, its JSON body as sent.
  const auto refused = send_account_request(login("wrong"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            R"(login failed (401 Unauthorized): {"error":"invalid username or password"})");

  // A status outside the registry that is still a success.
  server_->script().answer_next("/api/auth/login", 299, "{}");
  EXPECT_TRUE(send_account_request(login()));
}

TEST_F(AccountRequestTest, TheProfileFailureShowsTheStatusAlone) {
  const auto answer = send_account_request(get_me("expired"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(base::format_error_chain(answer.error()), "get_me failed (401 Unauthorized)");
}

TEST_F(AccountRequestTest, NoAnswerIsCouldNotReachWithTheRequestAddress) {
  // closed_loopback_port gives a port with nothing listening, so the connection is refused and no
  // answer ever comes back.
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/auth/login";
  struct Case {
    std::string url;
    std::string cause;  // part of the cause's text
  };
  // The cases cover an address without a scheme, a scheme other than http or https, and a host
  // containing a space. Each fails before any request is sent.
  const Case cases[] = {
      {refused_url, "127.0.0.1"},
      {"127.0.0.1:" + std::to_string(server_->port()) + "/api/auth/login", "invalid URL"},
      {"ftp://127.0.0.1/api/auth/login", "only http and https"},
      {"http://exa mple.com/api/auth/login", "invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AccountRequest request = login();
    request.url = c.url;
    const auto answer = send_account_request(request);
    ASSERT_FALSE(answer);
    EXPECT_THAT(unreached_reason(answer.error(), c.url), HasSubstr(c.cause));
  }
  // A password written into the address is not repeated in the text.
  AccountRequest with_password = login();
  // Puts "ann:secret@" between the scheme and the host of the refused address, so the request
  // still goes to the closed port.
  with_password.url = "http://ann:secret@" + refused_url.substr(std::string("http://").size());
  const auto refused = send_account_request(with_password);
  ASSERT_FALSE(refused);
  EXPECT_THAT(unreached_reason(refused.error(), refused_url), HasSubstr("127.0.0.1"));
  // format_error_chain joins every cause in the chain, so this checks that the password appears at
  // no level of the error.
  EXPECT_THAT(base::format_error_chain(refused.error()), Not(HasSubstr("secret")));
  // None of the requests above reached the test server.
  EXPECT_EQ(server_->requests().all().size(), 0u);
}

TEST_F(AccountRequestTest, ATokenThatCannotBeAHeaderIsNeverSentNorShown) {
  // CR LF would start a new header, and \x01 and \x7F are control characters. Each is refused
  // before a connection is made, and the token appears in no part of the error.
  for (const std::string token : {"tok\r\nX-Injected: 1", "tok\x01", "tok\x7F"}) {
    const auto answer = send_account_request(get_me(token));
    ASSERT_FALSE(answer);
    EXPECT_THAT(unreached_reason(answer.error(), server_->url() + "/api/auth/me"), HasSubstr("control character"));
    EXPECT_THAT(base::format_error_chain(answer.error()), Not(HasSubstr("tok")));
  }
  EXPECT_EQ(server_->requests().all().size(), 0u);
  // A tab is allowed in a header value.
  EXPECT_FALSE(send_account_request(get_me("test\ttoken")).error().message().starts_with("could not"));
}

TEST_F(AccountRequestTest, ABodyThatBreaksOffIsAnUnreadableAnswer) {
  // The header promises 100 bytes but only 5 arrive, so body_error is set. The failure text then
  // quotes nothing rather than the 5 bytes.
  constexpr const char* kRefusedPart = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\nshort";
  server_->script().reply_raw_next("/api/auth/login", kRefusedPart);
  const auto refused = send_account_request(login());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "login failed (401 Unauthorized): ");

  // A 200 whose body broke off still counts as a success here. It is decode_account_answer that
  // turns it into a failure, before the decoder is even called.
  server_->script().reply_raw_next("/api/auth/login", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tok");
  const auto answer = send_account_request(login());
  ASSERT_TRUE(answer) << base::format_error_chain(answer.error());
  ASSERT_TRUE(answer->body_error);
  const auto decoded = decode_account_answer(
      *answer, [](std::string_view body) -> base::Result<std::string> { return std::string(body); },
      "failed to parse login response");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "failed to parse login response");

  // A connection closed without a word is no answer at all.
  server_->script().close_next("/api/auth/login");
  const auto closed = send_account_request(login());
  ASSERT_FALSE(closed);
  EXPECT_THAT(unreached_reason(closed.error(), login().url), Not(HasSubstr("(not unreached)")));
}

// No server can fill the memory: a body beyond the limit is cut off and
// the answer counts as one whose body broke off.
TEST_F(AccountRequestTest, ABodyBeyondTheLimitIsAnUnreadableAnswer) {
  HttpOptions options;
  // A body of exactly the limit is read whole, while one even a byte longer sets body_error.
  options.max_body_bytes = 1000;
  server_->script().answer_next("/api/auth/login", 200, std::string(1000, 'x'));
  const auto at_limit = send_account_request(login(), options);
  ASSERT_TRUE(at_limit) << base::format_error_chain(at_limit.error());
  EXPECT_FALSE(at_limit->body_error);
  EXPECT_EQ(at_limit->body.size(), 1000u);

  server_->script().answer_next("/api/auth/login", 200, std::string(5000, 'x'));
  const auto beyond = send_account_request(login(), options);
  ASSERT_TRUE(beyond) << base::format_error_chain(beyond.error());
  ASSERT_TRUE(beyond->body_error);
  EXPECT_EQ(beyond->body_error->message(), "the answer is longer than 1000 bytes");
  EXPECT_LE(beyond->body.size(), 1000u);

  // A refused status whose body went past the limit quotes nothing, just like a body that broke
  // off.
  server_->script().answer_next("/api/auth/login", 503, std::string(5000, 'x'));
  const auto refused = send_account_request(login(), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "login failed (503 Service Unavailable): ");
}

TEST_F(AccountRequestTest, DecodingFailuresCarryTheReadersErrorAsCause) {
  HttpResponse answer{200, "not json", std::nullopt, std::nullopt};
  const auto decode = [](std::string_view body) -> base::Result<int> {
    if (body == "7") return 7;
    return base::fail("expected value at line 1 column 1");
  };
  // The decoder's error becomes the cause, and format_error_chain prints it after ": ".
  const auto bad = decode_account_answer(answer, decode, "failed to parse /api/auth/config response");
  ASSERT_FALSE(bad);
  EXPECT_EQ(base::format_error_chain(bad.error()),
            "failed to parse /api/auth/config response: expected value at line 1 column 1");
  answer.body = "7";
  // On success the decoded value is passed through unchanged.
  EXPECT_EQ(decode_account_answer(answer, decode, "x"), 7);
}

// A manual clock that counts how often its steady time is read, so a test
// can wait until the client has looked at the time again.
class WatchedClock final : public base::Clock {
 public:
  explicit WatchedClock(uint64_t start_ms) : now_(start_ms) {}
  uint64_t now_ms() const override { return steady_ms(); }
  uint64_t steady_ms() const override {
    rt::MutexLock lock(mutex_);
    // Every steady reading is counted and announced, so a test can tell that the client has
    // checked the time since the last advance.
    ++reads_;
    read_.notify_all();
    return now_;
  }
  void advance(uint64_t ms) {
    rt::MutexLock lock(mutex_);
    now_ += ms;
  }
  // Reading the count does not count as a read, so the test's own calls never move it.
  uint64_t reads() const {
    rt::MutexLock lock(mutex_);
    return reads_;
  }
  bool wait_for_reads(uint64_t n, std::chrono::milliseconds timeout) const {
    rt::UniqueLock lock(mutex_);
    return read_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return reads_ >= n; });
  }

 private:
  // The HTTP client never waits on its clock, it only reads it.
  void block(base::ClockWait& wait, std::unique_lock<std::mutex>& lock, uint64_t) const override {
    // The deadline is ignored, so only a notify on the wait's condition variable ends this block.
    wait.cv().wait(lock);
  }

  mutable rt::Mutex mutex_;
  mutable rt::CondVar read_;
  uint64_t now_ GUARDED_BY(mutex_);
  mutable uint64_t reads_ GUARDED_BY(mutex_) = 0;
};

// Sends `request` with a clock that moves only here: to a millisecond short
// of a minute once the server has the request (the client looks at the time
// and goes on waiting), then to the minute. The outcome.
base::Result<HttpResponse> send_for_a_minute(HttpTestServer& server, const AccountRequest& request,
                                             HttpOptions options) {
  // The clock is declared before the future, so it outlives the future, whose destructor (from
  // std::async) waits for the send to end even on an early return.
  WatchedClock clock(1'000'000);
  options.clock = &clock;
  auto pending = std::async(std::launch::async, [&] { return send_account_request(request, options); });
  const std::string path = request.url.substr(server.url().size());
  EXPECT_TRUE(server.requests().wait_for_count(path, 1, kWait));
  // The client has now seen 59,999 ms pass, one short of the 60 s limits.
  clock.advance(59'999);
  // Waits until the client has read the clock again after the advance, so the check below sees its
  // decision at 59,999 ms.
  EXPECT_TRUE(clock.wait_for_reads(clock.reads() + 2, kWait));
  // Still pending: a millisecond short of the limit is not enough to give up.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // At exactly 60,000 ms the limit is reached and the client should fail promptly.
  clock.advance(1);
  if (pending.wait_for(kWait) != std::future_status::ready) return base::fail("still waiting");
  return pending.get();
}

TEST_F(AccountRequestTest, AServerThatGoesQuietIsGivenUpAfterTheStallLimit) {
  // never_answer_next takes the request and then sends nothing, so the only thing that can end the
  // wait is the stall limit.
  server_->script().never_answer_next("/api/auth/me");
  const auto answer = send_for_a_minute(*server_, get_me("test-token"), {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(base::format_error_chain(answer.error()),
            "could not reach " + server_->url() + "/api/auth/me: no data moved for 60 s");
}

// One answer of `status` that sends the client to `location`.
testkit::ScriptedAnswer redirect_to(int status, std::string location) {
  testkit::ScriptedAnswer answer;
  answer.status = status;
  // The answer carries only a status and a Location header, with no body.
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

// A 307 or 308 to the sign-in made the client post the password again to
// wherever it pointed. A request with a secret now stays on its server.
TEST_F(AccountRequestTest, ARequestWithASecretFollowsNoRedirectToAnotherServer) {
  testkit::HttpTestServerOptions elsewhere;
  elsewhere.host = "127.0.0.2";  // loopback, another host
  auto other_host = HttpTestServer::start(elsewhere);
  ASSERT_TRUE(other_host) << other_host.error().message();
  auto other_port = HttpTestServer::start({});
  ASSERT_TRUE(other_port) << other_port.error().message();
  struct Case {
    const char* name;
    AccountRequest request;
    int status;
    std::string target;
  };
  // Going to localhost by name reaches the same port, yet it counts as another server, because the
  // host text differs from 127.0.0.1.
  const Case cases[] = {
      {"password, 307 to another port", login(), 307, (*other_port)->url() + "/api/auth/login"},
      {"password, 308 to another host", login(), 308, (*other_host)->url() + "/api/auth/login"},
      {"password, 302 to the same host by name", login(), 302,
       "http://localhost:" + std::to_string(server_->port()) + "/api/auth/login"},
      {"token, 302 to another port", get_me("test-token"), 302, (*other_port)->url() + "/api/auth/me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The redirect is scripted on the request's own path, which is taken from its URL after the
    // server address.
    server_->script().add(std::string(c.request.url.substr(server_->url().size())), redirect_to(c.status, c.target));
    const auto answer = send_account_request(c.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              c.request.operation + " failed (" + status_text(c.status) + "): refused the redirect to " + c.target +
                  ": the request carries credentials, and the address is another server's");
  }
  // Neither the other host nor the other port ever saw a request.
  EXPECT_EQ((*other_host)->requests().all().size(), 0u);
  EXPECT_EQ((*other_port)->requests().all().size(), 0u);

  // On its own server a redirect is followed, the password posted again
  // only after a 307 or 308; a 303 goes on as a GET without it.
  server_->script().add("/api/auth/login", redirect_to(307, "/api/auth/login"));
  const auto repeated = send_account_request(login());
  ASSERT_TRUE(repeated) << base::format_error_chain(repeated.error());
  EXPECT_EQ(repeated->body, R"({"token":"test-token"})");
  // Clearing the record means the count below covers only what followed the 303.
  server_->requests().clear();
  server_->script().add("/api/auth/login", redirect_to(303, "/api/auth/config"));
  const auto seen_other = send_account_request(login());
  ASSERT_TRUE(seen_other) << base::format_error_chain(seen_other.error());
  const auto config = server_->requests().of("/api/auth/config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].method, "GET");
  EXPECT_EQ(config[0].body, "");
}

TEST_F(AccountRequestTest, ARequestWithoutASecretFollowsRedirectsWithinHttpOnly) {
  auto other = HttpTestServer::start({});
  ASSERT_TRUE(other) << other.error().message();
  AccountRequest request;
  request.operation = "auth config";
  // The policy is kAnyOrigin because this request carries no password, code or token.
  request.redirects = RedirectPolicy::kAnyOrigin;
  request.url = server_->url() + "/old";
  server_->script().add("/old", redirect_to(302, (*other)->url() + "/api/auth/config"));
  const auto moved = send_account_request(request);
  ASSERT_TRUE(moved) << base::format_error_chain(moved.error());
  EXPECT_THAT(moved->body, HasSubstr("\"providers\""));
  EXPECT_EQ((*other)->requests().count("/api/auth/config"), 1u);

  // Even under kAnyOrigin, a scheme other than http or https is refused, and the failure names the
  // target.
  server_->script().add("/old", redirect_to(302, "file:///etc/passwd"));
  const auto refused = send_account_request(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "auth config failed (302 Found): refused the redirect to file:///etc/passwd: only http and https "
            "addresses are followed");

  // Round and round: given up after ten.
  testkit::ScriptedAnswer round = redirect_to(302, "/old");
  // The redirect is repeated more times than the client will follow, so the loop ends on the
  // client's limit and not on the script running out.
  round.times = 20;
  server_->script().add("/old", round);
  const auto looped = send_account_request(request);
  ASSERT_FALSE(looped);
  EXPECT_EQ(unreached_reason(looped.error(), request.url), "more than 10 redirects");
  EXPECT_EQ(server_->requests().count("/old"), 13u);  // the 2 above, then the first and 10 followed
}

// One byte of the answer every 20 ms kept a sign-in waiting as long as the
// server liked: the stall limit never struck. The total limit does.
TEST_F(AccountRequestTest, AnAnswerThatTricklesIsGivenUpAtTheTotalLimit) {
  using namespace std::chrono_literals;
  // A byte every 20 ms keeps data moving, and the stall limit is raised to ten minutes, so only
  // the total limit can end the request.
  server_->script().trickle_next("/api/auth/login", 200, std::string(250, ' ') + R"({"token":"t"})", 20ms);
  HttpOptions options;
  options.stall_limit = std::chrono::minutes(10);
  const auto answer = send_for_a_minute(*server_, login(), options);
  ASSERT_FALSE(answer);
  EXPECT_EQ(base::format_error_chain(answer.error()),
            "could not reach " + login().url + ": no complete answer within 60 s");
}

TEST(HttpOptions, EveryRequestHasATotalLimitOfAMinute) {
  // Both limits default to the minute that send_for_a_minute steps the clock through.
  EXPECT_EQ(HttpOptions{}.total_limit, std::chrono::seconds(60));
  EXPECT_EQ(HttpOptions{}.stall_limit, std::chrono::seconds(60));
}

// Over https a redirect to plain http would hand the request to anyone on
// the way: none is followed, whatever the request carries.
TEST(AccountRequestTls, NoRedirectIsFollowedFromHttpsToHttp) {
  const testkit::TestCertificates certificates = testkit::make_test_certificates();
  auto plain = HttpTestServer::start({});
  ASSERT_TRUE(plain) << plain.error().message();
  HttpOptions options;
  // Only the test root is trusted, so the peer's certificate is accepted and the request gets as
  // far as the redirect.
  options.trusted_roots_pem = certificates.root_pem;
  struct Case {
    const char* name;
    HttpMethod method;
    RedirectPolicy policy;
    int status;
    std::string path;
  };
  const Case cases[] = {
      {"the password", HttpMethod::kPost, RedirectPolicy::kSameOrigin, 308, "/api/auth/login"},
      {"the sign-in options", HttpMethod::kGet, RedirectPolicy::kAnyOrigin, 301, "/api/auth/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (*plain)->url() + c.path;
    // The TLS peer answers with a redirect to the plain-http server, at the same path.
    testkit::TlsHttpPeer peer(certificates, testkit::HttpAnswer{c.status, "", {{"Location", target}}});
    AccountRequest request;
    request.operation = "request";
    request.method = c.method;
    request.url = peer.url() + c.path;
    request.redirects = c.policy;
    if (c.method == HttpMethod::kPost) request.json_body = R"({"username":"u","password":"secret"})";
    const auto answer = send_account_request(request, options);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "request failed (" + status_text(c.status) + "): refused the redirect to " +
                                            target + ": it leaves https, so the request would travel unencrypted");
    // The https peer got exactly the first request, so the failure came from the redirect and not
    // from the connection.
    EXPECT_EQ(peer.requests().count(c.path), 1u);
  }
  // The plain-http server never received either request.
  EXPECT_EQ((*plain)->requests().all().size(), 0u);
}

TEST(AccountRequestTls, AServerCertificateFromAnUnknownAuthorityIsRefused) {
  const testkit::TestCertificates certificates = testkit::make_test_certificates();
  testkit::SyncTestServerOptions options;
  options.tls_cert_pem = certificates.full_chain_pem();
  options.tls_key_pem = certificates.leaf_key_pem;
  auto server = testkit::SyncTestServer::start(options);
  ASSERT_TRUE(server) << server.error().message();
  AccountRequest request;
  request.operation = "auth config";
  request.url = "https://127.0.0.1:" + std::to_string((*server)->port()) + "/api/auth/config";
  // The options here are the defaults, which do not include the test root, so the TLS handshake
  // fails with a certificate error before any HTTP exchange.
  const auto answer = send_account_request(request);
  ASSERT_FALSE(answer);
  EXPECT_THAT(unreached_reason(answer.error(), request.url), HasSubstr("certificate"));
}

}  // namespace
}  // namespace quenzil::app
