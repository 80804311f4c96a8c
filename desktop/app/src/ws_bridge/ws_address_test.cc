/*
 * Table tests for the WebSocket address helpers. Each case gives a server or WebSocket address to
 * ws_url_for_server, parse_ws_url or is_loopback_host and compares the result field by field or
 * against the exact error text. Refused addresses are matched against base::url_for_display of the
 * input. A last check pins that user information is left out of the address shown in an error.
 */
#include "app/src/ws_bridge/ws_address.h"

#include <gtest/gtest.h>

#include "base/url_display.h"

namespace quenzil::app {
namespace {

TEST(WsUrlForServer, ReplacesTheSchemeAndAppendsThePath) {
  struct Case {
    std::string_view server;
    std::string_view want;
  };
  // The cases cover trailing slashes trimmed before "/api/ws" is appended, and a query holding a
  // second scheme where only the leading scheme is replaced. They also show that an unknown scheme
  // is kept as it is and that a mixed-case scheme still maps to lower-case "ws" or "wss".
  const Case cases[] = {
      {"https://drive.example.com", "wss://drive.example.com/api/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/ws"},
      {"https://drive.example.com/quenzil", "wss://drive.example.com/quenzil/api/ws"},
      // Trailing slashes go; only the scheme is replaced.
      {"https://drive.example.com/", "wss://drive.example.com/api/ws"},
      {"https://drive.example.com/quenzil//", "wss://drive.example.com/quenzil/api/ws"},
      {"https://a/?next=https://b", "wss://a/?next=https://b/api/ws"},
      {"http://a/?next=http://b", "ws://a/?next=http://b/api/ws"},
      {"https://a/?next=http://b", "wss://a/?next=http://b/api/ws"},
      {"ftp://a", "ftp://a/api/ws"},
      {"ftp://a/?next=http://b", "ftp://a/?next=http://b/api/ws"},
      // The scheme in any letter case, as sync and sign-in take it.
      {"HTTPS://Drive.Example.com", "wss://Drive.Example.com/api/ws"},
      {"Http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/ws"},
  };
  for (const Case& c : cases) {
    // Every case shares one EXPECT, so the trace is the only thing that names the failing input.
    SCOPED_TRACE(c.server);
    EXPECT_EQ(ws_url_for_server(c.server), c.want);
  }
}

TEST(ParseWsUrl, TakesTheAddressApart) {
  struct Case {
    std::string_view url;
    WsAddress want;
  };
  // Fields are in declaration order: secure, host, port, host_header, target. The fragment is
  // dropped from the target, and a query with no path gets a leading "/". A default port (80 or
  // 443) is left out of the Host header, and IPv6 brackets stay only in host_header.
  const Case cases[] = {
      {"ws://127.0.0.1:5000/api/ws", {false, "127.0.0.1", 5000, "127.0.0.1:5000", "/api/ws"}},
      {"wss://drive.example.com/api/ws", {true, "drive.example.com", 443, "drive.example.com", "/api/ws"}},
      {"ws://drive.example.com", {false, "drive.example.com", 80, "drive.example.com", "/"}},
      {"WSS://h:8443/x?y=1#frag", {true, "h", 8443, "h:8443", "/x?y=1"}},
      {"ws://h?y=1", {false, "h", 80, "h", "/?y=1"}},
      {"ws://[::1]:9000/api/ws", {false, "::1", 9000, "[::1]:9000", "/api/ws"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto address = parse_ws_url(c.url);
    // Stops this case before *address is read from an error result.
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(*address, c.want);
  }
}

TEST(ParseWsUrl, RefusesWhatCannotBeUsed) {
  struct Case {
    std::string_view url;
    std::string_view why;
  };
  // Each reason is the text after the fixed prefix. Port 0, 65536 and a non-digit all give
  // "invalid port", while "h:" with nothing after the colon has its own "empty port" reason.
  const Case cases[] = {
      {"drive.example.com/api/ws", "no scheme"},
      {"https://drive.example.com/api/ws", "the scheme is neither ws nor wss"},
      {"ws:///api/ws", "no host"},
      {"ws://:80/api/ws", "no host"},
      {"ws://h:/api/ws", "empty port"},
      {"ws://h:0/api/ws", "invalid port"},
      {"ws://h:65536/api/ws", "invalid port"},
      {"ws://h:8o/api/ws", "invalid port"},
      {"ws://user:pw@h/api/ws", "user information is not supported"},
      {"ws://[::1/api/ws", "unclosed IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto address = parse_ws_url(c.url);
    ASSERT_FALSE(address);
    // The prefix repeats the input as url_for_display shows it, so these cases do not fix how a
    // password is shown; the check below does.
    EXPECT_EQ(address.error().message(),
              "invalid WebSocket address " + base::url_for_display(c.url) + ": " + std::string(c.why));
  }
  // The password of a refused address is not repeated in the error.
  EXPECT_EQ(parse_ws_url("ws://user:pw@h/api/ws").error().message(),
            "invalid WebSocket address ws://h/api/ws: user information is not supported");
}

TEST(IsLoopbackHost, KnowsTheLoopbackNamesAndAddresses) {
  // The name comparison ignores case, but only the bare name counts; a name that merely starts
  // with "localhost" is rejected below.
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_TRUE(is_loopback_host("LocalHost"));
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("127.255.0.9"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_FALSE(is_loopback_host("128.0.0.1"));
  EXPECT_FALSE(is_loopback_host("drive.example.com"));
  EXPECT_FALSE(is_loopback_host("localhost.example.com"));
  EXPECT_FALSE(is_loopback_host("::2"));
}

}  // namespace
}  // namespace quenzil::app
