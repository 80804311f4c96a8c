/*
 * Tests the account queries against an in-process HTTP test server backed by a DriveModel. A
 * manual clock is shared by the model and the app state. The tests cover: refusals while signed
 * out, the exact error texts for failed answers and bad addresses, marking selected spaces byte
 * for byte, null for missing counts, and giving up at the stall limit when the clock moves a
 * minute.
 */
#include "app/src/commands/account_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/app_state/test_app_state.h"
#include "testing/drive_model.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

class AccountQueriesTest : public ::testing::Test {
 protected:
  AccountQueriesTest() {
    quenzil::testkit::HttpTestServerOptions options;
    options.drive = &drive_;
    server_ = quenzil::testkit::HttpTestServer::start(options).value();
  }

  // Storing an AuthConfig is all it takes to be signed in for these queries; no sign-in request is
  // made.
  void sign_in(std::vector<std::string> selected = {}) {
    AuthConfig config;
    config.server_url = server_->url();
    config.bearer_token = "test-token";
    config.username = "ann marie lee";
    config.user_email = "ann@example.com";
    config.selected_space_ids = std::move(selected);
    state_.auth_config->set(config);
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'000);
  quenzil::testkit::DriveModel drive_{*clock_};
  std::unique_ptr<quenzil::testkit::HttpTestServer> server_;
  quenzil::testkit::TempDir data_;
  // Declared after clock_ and data_, so both exist when the state is built from them.
  AppState state_ = testkit::test_app_state(clock_, data_.path());
};

TEST_F(AccountQueriesTest, SignedOutTheAccountQueriesRefuseButTheServerOptionsWork) {
  EXPECT_EQ(get_current_user(state_), std::nullopt);
  EXPECT_EQ(current_user_json(std::nullopt).dump(), "null");
  EXPECT_EQ(get_storage_stats(state_).error().message(), "not authenticated");
  EXPECT_EQ(list_available_spaces(state_).error().message(), "not authenticated");
  // Extra trailing slashes on the address still reach /api/auth/config, as the last request's
  // target shows.
  const auto config = get_auth_config(state_, server_->url() + "//");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(auth_server_config_to_json(*config).dump(),
            R"({"allow_local_auth":true,"desktop_external_auth_enabled":true,"enable_per_user_watch":false,)"
            R"("providers":[{"id":"test-sso","label":"Test SSO","icon":"key",)"
            R"("login_path":"/api/auth/oidc/test-sso/login",)"
            R"("desktop_login_path":"/api/auth/oidc/test-sso/desktop","configured":true}]})");
  EXPECT_EQ(server_->requests().all().back().target, "/api/auth/config");
}

TEST_F(AccountQueriesTest, ServerOptionsFailuresNameTheAddress) {
  const std::string url = server_->url() + "/api/auth/config";
  // Each scripted answer applies to the next request for that path only.
  server_->script().answer_next("/api/auth/config", 404, "no such thing");
  EXPECT_EQ(get_auth_config(state_, server_->url()).error().message(),
            "auth config failed (404 Not Found): no such thing");
  server_->script().answer_next("/api/auth/config", 404, "");
  EXPECT_EQ(get_auth_config(state_, server_->url()).error().message(), "auth config failed (404 Not Found): ");
  server_->script().answer_next("/api/auth/config", 200, "<html>hello</html>");
  EXPECT_EQ(get_auth_config(state_, server_->url()).error().message(),
            "failed to parse /api/auth/config response");
  // An address without a scheme fails before any request, with the path already appended in the
  // message.
  EXPECT_EQ(get_auth_config(state_, "drive.example.com").error().message(),
            "could not reach drive.example.com/api/auth/config: invalid URL: it does not begin with http:// or "
            "https://");
  server_->stop();
  // Only the prefix is checked, because the connection error's reason is not fixed.
  EXPECT_THAT(get_auth_config(state_, server_->url()).error().message(), StartsWith("could not reach " + url + ": "));
}

TEST_F(AccountQueriesTest, TheCurrentUserIsTheStoredAccount) {
  sign_in();
  EXPECT_EQ(current_user_json(get_current_user(state_)).dump(),
            R"({"username":"ann marie lee","email":"ann@example.com","initials":"AM",)"
            R"("serverUrl":")" + server_->url() + R"("})");
}

TEST_F(AccountQueriesTest, StorageAndSpacesComeFromTheServerWithTheSelectionMarked) {
  const auto docs = drive_.add_space("Docs").value();
  drive_.add_space("Team").value();
  drive_.put_file(docs.item_id, "a.txt", "hello").value();
  // "not-on-server" is selected but the server does not list it, so it adds no entry.
  sign_in({docs.item_id, "not-on-server"});

  const auto stats = get_storage_stats(state_);
  ASSERT_TRUE(stats) << stats.error().message();
  // usedBytes 5 is the length of "hello" in the one file. quotaBytes is null because the model
  // reports no quota.
  EXPECT_EQ(storage_stats_json(*stats).dump(), R"({"usedBytes":5,"fileCount":1,"quotaBytes":null})");
  const auto request = server_->requests().all().back();
  EXPECT_EQ(request.target, "/api/users/me/storage");
  EXPECT_THAT(request.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                   "Authorization", "Bearer test-token")));

  const auto spaces = list_available_spaces(state_);
  ASSERT_TRUE(spaces) << spaces.error().message();
  ASSERT_EQ(spaces->size(), 2u);
  // Team's id is taken from the result because add_space's value for it was not kept.
  EXPECT_EQ(space_views_json(*spaces).dump(),
            R"([{"id":")" + docs.item_id + R"(","name":"Docs","documentCount":1,"totalSizeBytes":5,)"
            R"("ownerUsername":"test-user","isSelected":true},)"
            R"({"id":")" + (*spaces)[1].id + R"(","name":"Team","documentCount":0,"totalSizeBytes":0,)"
            R"("ownerUsername":"test-user","isSelected":false}])");
  EXPECT_EQ(server_->requests().all().back().target, "/api/spaces?mine_only=true&top_level_only=true");
}

TEST_F(AccountQueriesTest, SelectionIsMatchedByteForByteAndUnknownCountsAreNull) {
  sign_in({"A1"});
  // Two ids differing only in case, with counts and owner missing. Only the exact "A1" is
  // selected, missing fields become null, and a document_count of 0 stays 0.
  server_->script().answer_next(
      "/api/spaces", 200,
      R"([{"id": "a1", "name": "Lower"}, {"id": "A1", "name": "Upper", "document_count": 0}])");
  const auto spaces = list_available_spaces(state_);
  ASSERT_TRUE(spaces) << spaces.error().message();
  EXPECT_EQ(space_views_json(*spaces).dump(),
            R"([{"id":"a1","name":"Lower","documentCount":null,"totalSizeBytes":null,"ownerUsername":null,)"
            R"("isSelected":false},{"id":"A1","name":"Upper","documentCount":0,"totalSizeBytes":null,)"
            R"("ownerUsername":null,"isSelected":true}])");
  server_->script().answer_next("/api/spaces", 200, "[]");
  EXPECT_EQ(space_views_json(list_available_spaces(state_).value()).dump(), "[]");
}

TEST_F(AccountQueriesTest, FailuresUseTheHttpClientsTexts) {
  sign_in();
  const std::string storage = server_->url() + "/api/users/me/storage";
  // The server's body "expired" does not appear in the message; only the status and URL do.
  server_->script().answer_next("/api/users/me/storage", 401, "expired");
  EXPECT_EQ(get_storage_stats(state_).error().message(),
            "HTTP status client error (401 Unauthorized) for url (" + storage + ")");
  server_->script().answer_next("/api/users/me/storage", 503, "");
  EXPECT_EQ(get_storage_stats(state_).error().message(),
            "HTTP status server error (503 Service Unavailable) for url (" + storage + ")");
  // The trailing " x" makes the body invalid JSON even though the status is 200.
  server_->script().answer_next("/api/users/me/storage", 200, R"({"used_bytes": 1} x)");
  EXPECT_EQ(get_storage_stats(state_).error().message(), "error decoding response body");
  // The account is left alone by a refused token.
  EXPECT_TRUE(state_.auth_config->get().has_value());

  AuthConfig bad = *state_.auth_config->get();
  // CR LF in the token fails the request check, so nothing is sent.
  bad.bearer_token = "a\r\nX-Injected: 1";
  state_.auth_config->set(bad);
  EXPECT_EQ(get_storage_stats(state_).error().message(), "builder error");

  // Signing in again restores a valid token, so the last failure comes from the stopped server
  // alone.
  sign_in();
  server_->stop();
  EXPECT_EQ(get_storage_stats(state_).error().message(), "error sending request for url (" + storage + ")");
}

TEST_F(AccountQueriesTest, AServerThatNeverAnswersIsGivenUpAtTheStallLimit) {
  sign_in();
  server_->script().never_answer_next("/api/users/me/storage");
  base::Result<StorageStats> stats = base::fail("not run");
  // The query blocks until the stall limit, so it runs on its own thread.
  std::thread query([&] { stats = get_storage_stats(state_); });
  // The client's stall check runs on the state's clock: a minute without a
  // byte ends the request.
  ASSERT_TRUE(server_->requests().wait_for_count("/api/users/me/storage", 1, std::chrono::seconds(20)));
  // 60,000 ms on the shared manual clock is the minute without a byte that ends the request.
  clock_->advance(60'000);
  query.join();
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(),
            "error sending request for url (" + server_->url() + "/api/users/me/storage)");
}

}  // namespace
}  // namespace quenzil::app
