/*
 * Table tests pin each reader's exact outcome, "ok" or the error text with line and column, so a
 * change in what is refused or where it is reported shows up. The writers are checked byte for
 * byte and by reading their output back.
 */
#include "app/src/auth/account_records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/writer.h"

namespace quenzil::app {
namespace {

// "ok" or "error: <text>", so one table holds both outcomes.
template <typename T>
std::string outcome(const base::Result<T>& result) {
  // Success drops the value; callers compare it separately where it matters.
  return result ? "ok" : "error: " + result.error().message();
}

TEST(AccountRequestBodies, AreCompactObjectsWithTheKeysInOrderAndEscapedValues) {
  // The quote and the backslash in the password come out escaped.
  EXPECT_EQ(login_request_to_json({"ann", "pa\"ss\\word"}),
            R"({"username":"ann","password":"pa\"ss\\word"})");
  // Non-ASCII bytes pass through unescaped; the tab becomes \t.
  EXPECT_EQ(login_request_to_json({"\xC3\xA9mile", "tab\there"}),
            "{\"username\":\"\xC3\xA9mile\",\"password\":\"tab\\there\"}");
  EXPECT_EQ(desktop_exchange_request_to_json({"a+b c"}), R"({"code":"a+b c"})");
}

TEST(LoginResponseReader, TakesTheTokenAndRefusesEverythingElse) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Columns count from 1: in the duplicate case the second "token" key ends at column 20, and the
  // trailing "{" of `{"token":"a"}{}` sits at column 14; an empty body reports column 0.
  const Case cases[] = {
      {R"({"token":"t1"})", "ok"},
      {" \r\n\t{\"token\":\"t1\",\"expires_at\":{\"a\":[1,2]}} \n", "ok"},
      {R"(["t1"])", "ok"},
      {R"({})", "error: missing field `token` at line 1 column 2"},
      {R"({"token":null})", "error: invalid type: null, expected a string at line 1 column 13"},
      {R"({"token":"a","token":"b"})", "error: duplicate field `token` at line 1 column 20"},
      {R"({"token":"a"}{})", "error: trailing characters at line 1 column 14"},
      {R"({"token":"a"} x)", "error: trailing characters at line 1 column 15"},
      {"<html></html>", "error: expected value at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {R"("t1")", "error: invalid type: string \"t1\", expected struct LoginResponse at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(login_response_from_json(c.body)), c.want);
  }
  // An unknown key next to the token is skipped and the token still read.
  EXPECT_EQ(login_response_from_json(R"({"token":"t1","ttl":5})")->token, "t1");
}

TEST(UserProfileReader, NeedsAllFourTexts) {
  // Keys in another order than the record's, plus an unknown one, still give the full profile.
  const auto profile =
      user_profile_from_json(R"({"role":"admin","email":"a@x","username":"ann","id":"u1","extra":1})");
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(*profile, (UserProfile{"u1", "ann", "a@x", "admin"}));

  struct Case {
    std::string body;
    std::string want;
  };
  // A missing field is reported at the closing brace: column 42 in the first case.
  const Case cases[] = {
      {R"({"id":"u1","username":"ann","email":"a@x"})", "error: missing field `role` at line 1 column 42"},
      {R"({"id":1,"username":"ann","email":"a@x","role":"r"})",
       "error: invalid type: integer `1`, expected a string at line 1 column 7"},
      {"[]", "error: invalid length 0, expected struct UserProfile with 4 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(user_profile_from_json(c.body)), c.want);
  }
}

// Every flag and every provider key must be present; the provider's query string stays as sent.
TEST(AuthServerConfigReader, NeedsEveryFlagAndEveryProviderKey) {
  const std::string provider =
      R"({"id":"sso","label":"Company","icon":"key","login_path":"/l","desktop_login_path":"/d?x=1","configured":false})";
  const auto config = auth_server_config_from_json(
      R"({"allow_local_auth":true,"desktop_external_auth_enabled":true,"enable_per_user_watch":false,"providers":[)" +
      provider + "]}");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->allow_local_auth);
  ASSERT_EQ(config->providers.size(), 1u);
  EXPECT_EQ(config->providers[0],
            (ProviderMetadata{"sso", "Company", "key", "/l", "/d?x=1", false}));

  struct Case {
    std::string body;
    std::string want;
  };
  // In the second case the closing brace is at column 78, where the missing flag is reported; a
  // null inside a provider is reported inside the array.
  const Case cases[] = {
      {R"({"allow_local_auth":true,"desktop_external_auth_enabled":false,"enable_per_user_watch":false,"providers":[]})",
       "ok"},
      {R"({"allow_local_auth":true,"desktop_external_auth_enabled":false,"providers":[]})",
       "error: missing field `enable_per_user_watch` at line 1 column 78"},
      {R"({"allow_local_auth":1,"desktop_external_auth_enabled":false,"enable_per_user_watch":false,"providers":[]})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"allow_local_auth":true,"desktop_external_auth_enabled":false,"enable_per_user_watch":false,"providers":null})",
       "error: invalid type: null, expected a sequence at line 1 column 109"},
      {R"({"allow_local_auth":true,"desktop_external_auth_enabled":true,"enable_per_user_watch":false,"providers":[{"id":"a","label":"A","icon":null,"login_path":"/l","desktop_login_path":"/d","configured":true}]})",
       "error: invalid type: null, expected a string at line 1 column 138"},
      {R"({"allow_local_auth":true,"desktop_external_auth_enabled":true,"enable_per_user_watch":false,"providers":["a"]})",
       "error: invalid type: string \"a\", expected struct ProviderMetadata at line 1 column 108"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(auth_server_config_from_json(c.body)), c.want);
  }
}

// Keys come out in the server's order, and the text reads back into an equal record.
TEST(AuthServerConfigWriter, GivesTheServerKeysInTheirOrder) {
  AuthServerConfig config{true, false, true, {{"sso", "Company", "key", "/l", "/d", true}}};
  EXPECT_EQ(base::json::to_compact_text(auth_server_config_to_json(config)),
            R"({"allow_local_auth":true,"desktop_external_auth_enabled":false,"enable_per_user_watch":true,)"
            R"("providers":[{"id":"sso","label":"Company","icon":"key","login_path":"/l","desktop_login_path":"/d","configured":true}]})");
  const auto again = auth_server_config_from_json(base::json::to_compact_text(auth_server_config_to_json(config)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, config);
}

// Negative sizes are accepted; a null count and absent keys both give none.
TEST(ApiSpacesReader, ReadsAnArrayOfSpacesWithOptionalCounts) {
  const auto spaces = api_spaces_from_json(
      R"([{"id":"s1","name":"Team","document_count":3,"total_size_bytes":-1,"owner_username":"ann"},)"
      R"({"id":"s2","name":"Mine","document_count":null}])");
  ASSERT_TRUE(spaces) << spaces.error().message();
  ASSERT_EQ(spaces->size(), 2u);
  EXPECT_EQ((*spaces)[0], (ApiSpace{"s1", "Team", 3, -1, "ann"}));
  EXPECT_EQ((*spaces)[1], (ApiSpace{"s2", "Mine", std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    std::string body;
    std::string want;
  };
  // 3.0 and 1e3 are refused though their values are whole, the exponent form shown as 1000.0;
  // 9223372036854775808 is one past the signed 64-bit maximum and refused, while its negative, the
  // minimum, is accepted.
  const Case cases[] = {
      {"[]", "ok"},
      {"{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"id":"s","name":"n","document_count":3.0}])",
       "error: invalid type: floating point `3.0`, expected i64 at line 1 column 42"},
      {R"([{"id":"s","name":"n","document_count":1e3}])",
       "error: invalid type: floating point `1000.0`, expected i64 at line 1 column 42"},
      {R"([{"id":"s","name":"n","total_size_bytes":9223372036854775808}])",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
      {R"([{"id":"s","name":"n","total_size_bytes":-9223372036854775808}])", "ok"},
      {R"([{"id":"s","name":"n"},{"id":"t"}])", "error: missing field `name` at line 1 column 33"},
      {R"([{"id":"s","name":"n"}] [])", "error: trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(api_spaces_from_json(c.body)), c.want);
  }
}

TEST(ApiStorageStatsReader, QuotaIsOptionalTheCountsAreNot) {
  struct Case {
    std::string body;
    std::string want;
    std::optional<ApiStorageStats> value;
  };
  // Absent and null quotas both give none, 0 stays 0; a string count or a repeated key is refused.
  const Case cases[] = {
      {R"({"used_bytes":-1,"file_count":2})", "ok", ApiStorageStats{-1, 2, std::nullopt}},
      {R"({"used_bytes":5,"file_count":2,"quota_bytes":null})", "ok", ApiStorageStats{5, 2, std::nullopt}},
      {R"({"used_bytes":5,"file_count":2,"quota_bytes":0})", "ok", ApiStorageStats{5, 2, 0}},
      {R"({"used_bytes":5})", "error: missing field `file_count` at line 1 column 16", std::nullopt},
      {R"({"used_bytes":"5","file_count":2})",
       "error: invalid type: string \"5\", expected i64 at line 1 column 17", std::nullopt},
      {R"({"used_bytes":5,"file_count":2,"used_bytes":6})",
       "error: duplicate field `used_bytes` at line 1 column 43", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto stats = api_storage_stats_from_json(c.body);
    EXPECT_EQ(outcome(stats), c.want);
    // Values are compared only for cases expected to succeed and that did.
    if (c.value && stats) {
      EXPECT_EQ(*stats, *c.value);
    }
  }
}

}  // namespace
}  // namespace quenzil::app
