/*
 * Tests the pure pieces of the browser sign-in: the provider page address with the loopback
 * callback, form encoding, reading the code and error from the browser's request line, deciding
 * which request lines count, and the fixed HTTP answers the listener sends back. Every test
 * compares whole literal strings, so the expected values also record the exact formats the
 * listener and begin_external_login rely on.
 */
#include "app/src/signin/browser_address.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace quenzil::app {
namespace {

// The callback goes in form-encoded as one query value, ':' as %3A and '/' as %2F. The cases show
// how it is joined: trailing slashes on the server collapse into one, a path that already has a
// query gets '&' instead of '?', a fragment is kept after the added value, and only the first '#'
// counts, so "/sso#top?x" keeps "#top?x" whole as the fragment.
TEST(BrowserAddress, AddsTheEncodedCallbackToTheProviderPage) {
  const std::string callback = callback_address(51234);
  EXPECT_EQ(callback, "http://127.0.0.1:51234/callback");
  const std::string encoded = "desktop_callback=http%3A%2F%2F127.0.0.1%3A51234%2Fcallback";
  struct Case {
    std::string server;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"https://drive.example", "/api/auth/oidc/a/desktop",
       "https://drive.example/api/auth/oidc/a/desktop?" + encoded},
      {"https://drive.example///", "/sso/desktop?tenant=x",
       "https://drive.example/sso/desktop?tenant=x&" + encoded},
      {"https://drive.example/base/", "/sso", "https://drive.example/base/sso?" + encoded},
      {"https://drive.example", "/sso?a=1#top", "https://drive.example/sso?a=1&" + encoded + "#top"},
      {"https://drive.example", "/sso#top?x", "https://drive.example/sso?" + encoded + "#top?x"},
      {"http://127.0.0.1:8080", "/sso", "http://127.0.0.1:8080/sso?" + encoded},
      // What the server address carries beyond its origin and path stays out.
      {"https://ann:pw@drive.example/base?q=1#f", "/sso", "https://drive.example/base/sso?" + encoded},
      // Whatever follows the first "/" is a path on the server.
      {"http://127.0.0.1:8080", "/@evil.invalid/x", "http://127.0.0.1:8080/@evil.invalid/x?" + encoded},
  };
  for (const Case& c : cases) {
    // Labels a failure with the inputs, so one failing row of the table can be told from the
    // others.
    SCOPED_TRACE(c.server + c.path);
    const auto address = browser_address(c.server, c.path, callback);
    // Stops this row before the dereference below when there is no address, and prints the error
    // text.
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(*address, c.want);
  }
}

// A server address with no scheme, an empty one or a bare path is refused. Only a non-empty
// message is required, since the text comes from the URL parser.
TEST(BrowserAddress, AnAddressThatIsNoUrlGivesTheParsersText) {
  for (const char* server : {"drive.example", "", "/drive"}) {
    SCOPED_TRACE(server);
    const auto address = browser_address(server, "/sso", callback_address(1));
    ASSERT_FALSE(address);
    EXPECT_FALSE(address.error().message().empty());
  }
}

// The address the browser opens stays on the server whatever the server
// names as its sign-in path.
TEST(BrowserAddress, RefusesASignInPathThatIsNotASinglePath) {
  // Each path is refused with the same message: no leading '/', empty, a "//" that would start a
  // host part, or a query or fragment alone.
  for (const std::string path : {"@evil.invalid/x", "", "sso", ".evil.invalid/x", ":1@evil.invalid/x",
                                 "//evil.invalid/x", "?x=1", "#/x"}) {
    SCOPED_TRACE(path);
    const auto address = browser_address("http://127.0.0.1:5000", path, callback_address(1));
    // The streamed `*address` is evaluated only when the assertion fails, that is, when an address
    // was built and can be printed.
    ASSERT_FALSE(address) << *address;
    EXPECT_EQ(address.error().message(),
              "The server's sign-in path \"" + path + "\" does not start with a single \"/\"");
  }
  // A long one is quoted only in part.
  const auto long_path = browser_address("http://h", std::string(100'000, 'x'), callback_address(1));
  ASSERT_FALSE(long_path);
  EXPECT_LT(long_path.error().message().size(), 400u);
}

// Letters, digits, '*', '-', '.' and '_' pass unchanged. A space becomes '+', and every other
// byte, '~' and '/' included, becomes '%' plus two uppercase hex digits, so "é" as bytes C3 A9
// gives "%C3%A9".
TEST(FormEncoding, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b+c&d=e/~"), "a+b%2Bc%26d%3De%2F%7E");
  EXPECT_EQ(form_urlencode("\xc3\xa9"), "%C3%A9");
}

// A repeated key keeps its last value ("code=1&...&code=2" gives "2"). '+' decodes to a space and
// %2B to '+'. A key without '=' gives an empty value, and %FF, which is not UTF-8, becomes U+FFFD
// (EF BF BD). Only the first line is read. The method and the path are not checked here, which is
// why POST and /favicon.ico still parse.
TEST(CallbackValues, TakesTheLastCodeAndErrorOfTheQuery) {
  using V = CallbackValues;
  struct Case {
    std::string request;
    CallbackValues want;
  };
  const Case cases[] = {
      {"GET /callback?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", V{"abc", std::nullopt}},
      {"GET /callback?code=1&state=s&code=2 HTTP/1.1\r\n", V{"2", std::nullopt}},
      {"GET /callback?code=a%2Bb+c HTTP/1.1\r\n", V{"a+b c", std::nullopt}},
      {"GET /callback?error=access+denied&code=x HTTP/1.1\r\n", V{"x", "access denied"}},
      {"GET /callback HTTP/1.1\r\n", V{}},
      {"GET /favicon.ico HTTP/1.1\r\n", V{}},
      {"POST /other?code= HTTP/1.1\r\n", V{"", std::nullopt}},
      {"GET /callback?code&&error=%FF HTTP/1.1\r\n", V{"", "\xef\xbf\xbd"}},
      {"GET\t/callback?code=tab", V{"tab", std::nullopt}},
      // Fields part at any white space, a no-break space and NEL included.
      {"GET\xC2\xA0/callback?code=nbsp\xC2\x85HTTP/1.1", V{"nbsp", std::nullopt}},
      {"GET /callback?code=first-line-only\nGET /x?code=second", V{"first-line-only", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto values = callback_values(c.request);
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(*values, c.want);
  }
}

TEST(CallbackValues, ARequestWithoutATargetIsRefused) {
  // Refused: an empty request, a method with no target, a line break before the target, a bare
  // line break, and a method followed only by a Unicode space.
  for (const char* request : {"", "GET", "GET\r\n/callback?code=x HTTP/1.1", "\r\n", " GET\xE3\x80\x80"}) {
    SCOPED_TRACE(request);
    const auto values = callback_values(request);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message(), "Desktop auth callback did not include a valid request path");
  }
}

// The target is resolved against the loopback origin, so ":99999" is taken as a port. The message
// is then libcurl's own text for a bad port number.
TEST(CallbackValues, ATargetThatMakesNoUrlFailsWithTheParsersText) {
  // Read under "http://127.0.0.1", this target names a port that cannot be.
  const auto values = callback_values("GET :99999/callback?code=x HTTP/1.1\r\n");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), curl_url_strerror(CURLUE_BAD_PORT_NUMBER));
}

// Only an uppercase GET, one single space on each side of a target with no tab, and exactly
// HTTP/1.0 or HTTP/1.1 are taken, ended by "\r\n" or "\n". Extra spaces, a trailing space,
// "\r\r\n", a leading empty line, and HTTP/1.10 or HTTP/2.0 are refused. Bytes beyond ASCII in the
// target and "*" are taken.
TEST(CallbackRequestLine, OnlyAGetWithAnHttp1VersionIsTaken) {
  struct Case {
    std::string request;
    bool taken;
  };
  const Case cases[] = {
      {"GET /callback?code=x HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET /favicon.ico HTTP/1.0\n", true},
      {"GET * HTTP/1.1\r\n", true},
      {"GET /callback?code=\xc3\xa9 HTTP/1.1\r\n", true},
      {"POST /callback?code=x HTTP/1.1\r\n", false},
      {"get /callback HTTP/1.1\r\n", false},
      {"GET /callback HTTP/2.0\r\n", false},
      {"GET /callback HTTP/1.10\r\n", false},
      {"GET /callback HTTP/1.x\r\n", false},
      {"GET /callback\r\n", false},
      {"GET  /callback HTTP/1.1\r\n", false},
      {"GET /callback  HTTP/1.1\r\n", false},
      {"GET\t/callback HTTP/1.1\r\n", false},
      {"GET /call\tback HTTP/1.1\r\n", false},
      {"GET /callback HTTP/1.1 \r\n", false},
      {"GET /callback HTTP/1.1\r\r\n", false},
      {"\r\nGET /callback HTTP/1.1\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(is_callback_request_line(c.request), c.taken);
  }
}

TEST(BadRequestAnswer, IsAWholePlainHttpAnswer) {
  // Content-Length 12 counts "Bad Request" (11 bytes) plus its newline.
  EXPECT_EQ(bad_request_answer(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 12\r\nConnection: close\r\n\r\nBad Request\n");
}

// The label is HTML-escaped for &, < and >, while double quotes pass through unchanged. The flag
// chooses "failed" over "complete", and the status stays 200 OK either way. Content-Length is the
// page's byte count, so "é" adds 2.
TEST(CallbackAnswer, IsAWholeHttpAnswerWithTheEscapedLabel) {
  const std::string page_ok =
      "<html><body><h2>R&amp;D &lt;SSO&gt; \xc3\xa9 sign-in complete</h2><p>You can close this "
      "window and return to Quenzil.</p></body></html>";
  EXPECT_EQ(callback_answer("R&D <SSO> \xc3\xa9", false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page_ok.size()) + "\r\nConnection: close\r\n\r\n" + page_ok);
  const std::string page_failed =
      "<html><body><h2>\"Brellwick\" sign-in failed</h2><p>You can close this window and return to "
      "Quenzil.</p></body></html>";
  EXPECT_EQ(callback_answer("\"Brellwick\"", true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page_failed.size()) + "\r\nConnection: close\r\n\r\n" + page_failed);
}

}  // namespace
}  // namespace quenzil::app
