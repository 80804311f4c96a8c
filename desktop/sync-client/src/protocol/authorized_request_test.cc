/*
 * Checks that authorized_request wraps the message with a single authorization entry, passes an
 * empty token through unchanged, and refuses control, DEL and non-ASCII bytes with one plain
 * error.
 */
#include "sync-client/src/protocol/authorized_request.h"

#include <gtest/gtest.h>

namespace quenzil::protocol {
namespace {

struct Ping {
  int n = 0;
};

TEST(AuthorizedRequest, AddsTheBearerTokenAsTheOnlyMetadata) {
  const auto request = authorized_request("tok-123.abc_~", Ping{7});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->message.n, 7);
  EXPECT_EQ(request->metadata, (CallMetadata{{"authorization", "Bearer tok-123.abc_~"}}));
}

TEST(AuthorizedRequest, AnEmptyTokenGivesBearerAndABlank) {
  EXPECT_EQ(authorized_request("", Ping{})->metadata,
            (CallMetadata{{"authorization", "Bearer "}}));
}

TEST(AuthorizedRequest, RefusesEveryByteOutsidePrintableAscii) {
  // Tab and non-ASCII bytes are refused too: libgrpc++ would abort on them.
  const std::string_view refused[] = {
      "tab\there", "line\nfeed", "cr\r", std::string_view("nul\0x", 5), "del\x7f", "caf\xc3\xa9",
      "\x80", "\xff",
  };
  for (const std::string_view token : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(token)));
    const auto request = authorized_request(token, Ping{});
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message(), "invalid bearer token metadata");
    // The refusal is a local error: it carries no cause and no gRPC status, unlike the error of a
    // call that reached the server.
    EXPECT_EQ(request.error().cause(), nullptr);
    EXPECT_FALSE(request.error().grpc_status());
  }
  // Space and tilde are the two ends of the allowed range, so a token made only of them passes.
  EXPECT_TRUE(authorized_request(" !~ ", Ping{}));
}

}  // namespace
}  // namespace quenzil::protocol
