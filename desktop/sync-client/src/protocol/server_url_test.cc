/*
 * Table tests for parse_server_url. One table covers accepted URLs and what the ServerUrl methods
 * derive from them, one covers which schemes are allowed, and one gives the exact message of each
 * refusing stage. Each row runs under SCOPED_TRACE, so a failure names its URL.
 */
#include "sync-client/src/protocol/server_url.h"

#include <gtest/gtest.h>

namespace quenzil::protocol {
namespace {

TEST(ParseServerUrl, ReadsSchemeHostAndPort) {
  struct Case {
    std::string_view url;
    std::string scheme;
    std::string host;
    std::optional<uint16_t> port;
    std::string target;
    bool tls;
  };
  // The path, query and fragment are dropped. Host letter case is kept while the scheme is
  // lower-cased. A trailing ':' with no digits leaves the port unset, so the default 80 appears in
  // the target.
  const Case cases[] = {
      {"http://127.0.0.1:50051", "http", "127.0.0.1", 50051, "127.0.0.1:50051", false},
      {"https://sync.example.com", "https", "sync.example.com", std::nullopt,
       "sync.example.com:443", true},
      {"http://sync.example.com/api/v1?x=1#top", "http", "sync.example.com", std::nullopt,
       "sync.example.com:80", false},
      {"HTTPS://Sync.Example.com:8443/", "https", "Sync.Example.com", 8443,
       "Sync.Example.com:8443", true},
      {"hTTps://[::1]:9000", "https", "[::1]", 9000, "[::1]:9000", true},
      {"http://localhost:", "http", "localhost", std::nullopt, "localhost:80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_server_url(c.url);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target(), c.target);
    EXPECT_EQ(parsed->uses_tls(), c.tls);
  }
}

TEST(ParseServerUrl, OnlyHttpAndHttpsInAnyLetterCaseAreAccepted) {
  struct Case {
    std::string_view url;
    std::optional<bool> tls;  // none: refused
  };
  // "grpc+h2c" and "https+x" pass the scheme syntax check, so they reach the unsupported-scheme
  // refusal rather than "invalid scheme". "httpss" shows that a prefix match is not enough.
  const Case cases[] = {
      {"http://host:7000", false},   {"HTTP://host:7000", false},  {"hTtP://host", false},
      {"https://host:7000", true},   {"HTTPS://host", true},       {"httpS://host", true},
      {"grpcs://host:7000", {}},     {"grpc://host:7000", {}},     {"htps://host:443", {}},
      {"wss://host:443", {}},        {"ws://host", {}},            {"ftp://host:21", {}},
      {"grpc+h2c://host:7000", {}},  {"https+x://host", {}},       {"httpss://host", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_server_url(c.url);
    if (!c.tls) {
      ASSERT_FALSE(parsed);
      // The expected message quotes the scheme exactly as typed, which is the text before "://".
      const std::string scheme(c.url.substr(0, c.url.find("://")));
      EXPECT_EQ(parsed.error().message(), "unsupported scheme `" + scheme + "`");
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->uses_tls(), *c.tls);
  }
}

TEST(ParseServerUrl, RefusesWhatIsNotAUrl) {
  struct Case {
    std::string_view url;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty string"},
      {"http://exa mple.com", "invalid uri character"},
      {"http://example.com/\x01", "invalid uri character"},
      {"example.com:443", "scheme missing"},
      {"://example.com", "scheme missing"},
      {"1http://example.com", "invalid scheme"},
      {"http://", "authority missing"},
      {"http:///path", "authority missing"},
      {"http://:80", "invalid authority: empty host"},
      {"https://user:pw@example.com", "invalid authority: user information is not allowed"},
      {"http://[::1", "invalid authority: bad IPv6 address"},
      {"http://[::1]x", "invalid authority"},
      {"http://ex%2", "invalid authority"},
      {"http://host:99999", "invalid port"},
      {"http://host:8a", "invalid port"},
      {"http://host:-1", "invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_server_url(c.url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quenzil::protocol
