/*
 * Tests the JSON encoding and decoding of AuthConfig without touching files: the exact text
 * written, round trips, how loosely records are read, the reader's error messages, that the token
 * is kept out of errors, and a sync root that is not UTF-8.
 */
#include "app/src/auth/auth_config.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::app {
namespace {

// The optionals are left unset, so the text written shows null for grpc_url and telemetry_enabled
// and [] for spaces.
AuthConfig sample_config() {
  AuthConfig config;
  config.server_url = "https://drive.example.com";
  config.bearer_token = "tok-123";
  config.username = "ann";
  config.user_email = "ann@example.com";
  config.device_id = "ws-17-6f1c";
  config.device_name = "ws-17";
  config.sync_root = "/home/ann/Quenzil";
  return config;
}

constexpr const char* kSampleText = R"({
  "server_url": "https://drive.example.com",
  "grpc_url": null,
  "bearer_token": "tok-123",
  "username": "ann",
  "user_email": "ann@example.com",
  "device_id": "ws-17-6f1c",
  "device_name": "ws-17",
  "sync_root": "/home/ann/Quenzil",
  "selected_space_ids": [],
  "telemetry_enabled": null
})";

TEST(AuthConfigJson, WritesEveryKeyInFieldOrderWithNullsAndNoFinalNewline) {
  const auto text = auth_config_to_json(sample_config());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, kSampleText);

  // With every optional set, false is written as false, not null, and the space list breaks across
  // indented lines.
  AuthConfig full = sample_config();
  full.grpc_url = "https://sync.example.com:8443";
  full.selected_space_ids = {"s1", "s2"};
  full.telemetry_enabled = false;
  EXPECT_EQ(*auth_config_to_json(full), R"({
  "server_url": "https://drive.example.com",
  "grpc_url": "https://sync.example.com:8443",
  "bearer_token": "tok-123",
  "username": "ann",
  "user_email": "ann@example.com",
  "device_id": "ws-17-6f1c",
  "device_name": "ws-17",
  "sync_root": "/home/ann/Quenzil",
  "selected_space_ids": [
    "s1",
    "s2"
  ],
  "telemetry_enabled": false
})");
}

TEST(AuthConfigJson, ReadsBackWhatItWrites) {
  AuthConfig full = sample_config();
  // An empty grpc_url is present, not absent, so the round trip must keep "" rather than turn it
  // into null. The é and the quote in sync_root test escaping of text.
  full.grpc_url = "";
  full.selected_space_ids = {"s1", "\xC3\xA9"};
  full.telemetry_enabled = true;
  full.sync_root = "/home/\xC3\xA9mile/Quenzil \"x\"";
  for (const AuthConfig& config : {sample_config(), full}) {
    const auto text = auth_config_to_json(config);
    ASSERT_TRUE(text);
    const auto again = auth_config_from_json(*text);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, config);
  }
}

TEST(AuthConfigJson, ReadingIsLooserThanWriting) {
  // Keys in another order, optionals missing, an unknown key of every shape.
  const auto config = auth_config_from_json(R"(
    {"username": "ann", "sync_root": "/s", "device_name": "d", "device_id": "i",
     "user_email": "e", "bearer_token": "t", "server_url": "u",
     "x1": {"a": [1, {"b": null}]}, "x2": [], "x3": null}
  )");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->username, "ann");
  EXPECT_EQ(config->sync_root, "/s");
  EXPECT_FALSE(config->grpc_url);
  EXPECT_TRUE(config->selected_space_ids.empty());
  // A missing telemetry_enabled reads as an empty optional, not as false.
  EXPECT_FALSE(config->telemetry_enabled);
}

TEST(AuthConfigJson, RefusesMissingDoubledMistypedAndTrailing) {
  // Holds every required key except username, so each case adds username and a flaw, or leaves
  // username out.
  const std::string head = R"({"server_url":"u","bearer_token":"t","user_email":"e","device_id":"i",)"
                           R"("device_name":"d","sync_root":"/s")";
  struct Case {
    std::string text;
    std::string want;
  };
  // A null selected_space_ids is refused even though a missing one is accepted. Duplicate and
  // mistyped fields are named in the message, with the position where the reader stopped.
  const Case cases[] = {
      {head + "}", "missing field `username` at line 1 column 105"},
      {head + R"(,"username":"a","server_url":"v"})", "duplicate field `server_url` at line 1 column 132"},
      {head + R"(,"username":"a","selected_space_ids":null})",
       "invalid type: null, expected a sequence at line 1 column 145"},
      {head + R"(,"username":"a","telemetry_enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 145"},
      {head + R"(,"username":7})", "invalid type: integer `7`, expected a string at line 1 column 117"},
      {head + R"(,"username":"a"} {})", "trailing characters at line 1 column 122"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct AuthConfig at line 1 column 4"},
      {"{\"server_url\":\"u", "EOF while parsing a string at line 1 column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = auth_config_from_json(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.want);
  }
}

TEST(AuthConfigJson, ErrorsNeverQuoteTheToken) {
  // The duplicate key is bearer_token. The message may name the field but must not contain its
  // value.
  const auto config = auth_config_from_json(
      R"({"server_url":"u","bearer_token":"s3cret-token","username":"a","user_email":"e",)"
      R"("device_id":"i","device_name":"d","sync_root":"/s","bearer_token":"s3cret-token"})");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message().find("s3cret"), std::string::npos);
}

TEST(AuthConfigJson, ASyncRootThatIsNotUtf8CannotBeWritten) {
  AuthConfig config = sample_config();
  // The 0xFF byte makes sync_root not UTF-8, so encoding refuses it instead of writing replaced
  // text.
  config.sync_root = "/home/ann/\xFFQuenzil";
  const auto text = auth_config_to_json(config);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quenzil::app
