// The shared end of both sign-ins against the HTTP test server: the record
// saved and held, the event, the log line, and what stays when it fails.
#include "app/src/signin/sign_in_completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/src/auth/auth_config_file.h"
#include "app/src/signin/device_identity.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using quenzil::testkit::HttpTestServer;

// Each test starts with a fresh HTTP test server, an empty data folder and no held account.
class SignInCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // An account on another server with its own folder and space, so any sign-in to the test server
  // counts as another account and resets.
  AuthConfig earlier_account() const {
    AuthConfig config;
    config.server_url = "https://old.example";
    config.bearer_token = "old-token";
    config.username = "old";
    config.sync_root = "/elsewhere";
    config.selected_space_ids = {"s1"};
    return config;
  }

  // The current generation, passed as the sign-in's start so it is not overtaken.
  uint64_t generation() const { return state_.session_generation->load(); }

  quenzil::testkit::TempDir dir_;
  const fs::path data_ = dir_.file("data");
  const SignInPlaces places_{dir_.file("home") / "Quenzil"};
  const AppState state_ = testkit::test_app_state(base::system_clock(), data_, base::posix_file_system());
  testkit::RecordingAppHandle app_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(SignInCompletionTest, SavesAndHoldsAWholeNewRecordAndTellsTheWindows) {
  // The held account is replaced as a whole: nothing of its folder or space carries over.
  state_.auth_config->set(earlier_account());
  log::LogCapture capture;

  // Both trailing slashes go: the saved address equals the server's address with none.
  const auto user = complete_sign_in(app_, state_, places_, server_->url() + "//", "test-token", generation());
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(*user, (SignedInUser{"test-user", "test-user@example.com", "member"}));
  EXPECT_EQ(signed_in_user_json(*user).dump(),
            R"({"username":"test-user","email":"test-user@example.com","role":"member"})");

  // The id was written to "device_id" during the call, so reading it back gives the value the
  // record must hold.
  const std::string device_id = *base::read_whole_file(base::posix_file_system(), device_id_path(data_));
  const AuthConfig want{
      .server_url = server_->url(),
      .grpc_url = std::nullopt,
      .bearer_token = "test-token",
      .username = "test-user",
      .user_email = "test-user@example.com",
      .device_id = device_id,
      .device_name = local_device_name(),
      .sync_root = places_.default_sync_root,
      .selected_space_ids = {},
      .telemetry_enabled = std::nullopt,
  };
  // A fresh id, since the data folder had none.
  EXPECT_THAT(device_id, ::testing::StartsWith(local_device_name() + "-"));
  EXPECT_EQ(state_.auth_config->get(), want);
  const auto saved = load_auth_config(base::posix_file_system(), data_ / "auth.json");
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ(**saved, want);

  // Exactly one state event, with the payload the web interface receives.
  EXPECT_THAT(app_.payloads("auth:state_changed"),
              ElementsAre(nlohmann::ordered_json::parse(
                  R"({"isAuthenticated":true,"isSetupComplete":false})")));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("login: authenticated as test-user"));
  // No log line, at any level or target, contains the bearer token.
  for (const auto& line : capture.lines()) EXPECT_THAT(line.message, Not(HasSubstr("test-token")));
}

TEST_F(SignInCompletionTest, AServerUnderASubPathKeepsItsPath) {
  // The profile is served only under the sub path, so success shows the request kept "/drive".
  server_->route("/drive/api/auth/me", [](const quenzil::testkit::RecordedHttpRequest&) {
    return quenzil::testkit::HttpAnswer{200, R"({"id":"1","username":"ann","email":"a@x","role":"admin"})", {}};
  });
  const auto user = complete_sign_in(app_, state_, places_, server_->url() + "/drive/", "t", generation());
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(user->role, "admin");
  // Only the trailing "/" is dropped; the sub path stays in the saved address.
  EXPECT_EQ(state_.auth_config->get()->server_url, server_->url() + "/drive");
}

// Three failures in turn, each after the earlier account was held and saved; none may change
// either.
TEST_F(SignInCompletionTest, AFailureLeavesTheRecordHeldAndSavedBefore) {
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), data_ / "auth.json", earlier_account()));
  const std::string saved_before = *base::read_whole_file(base::posix_file_system(), data_ / "auth.json");
  state_.auth_config->set(earlier_account());

  // The profile refused.
  auto refused = complete_sign_in(app_, state_, places_, server_->url(), "wrong-token", generation());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "get_me failed (401 Unauthorized)");

  // The record cannot be saved: a folder stands where "auth.json" goes.
  const fs::path blocked_data = dir_.file("blocked");
  // A state of its own, so its reset and failed save cannot touch the record under test.
  const AppState blocked = testkit::test_app_state(base::system_clock(), blocked_data, base::posix_file_system());
  fs::create_directories(blocked_data / "auth.json" / "inside");
  auto unsaved =
      complete_sign_in(app_, blocked, places_, server_->url(), "test-token", blocked.session_generation->load());
  ASSERT_FALSE(unsaved);
  // The top message names only the path; the whole chain must still leave out the token.
  EXPECT_EQ(unsaved.error().message(), "failed to write auth config to " + (blocked_data / "auth.json").string());
  EXPECT_THAT(base::format_error_chain(unsaved.error()), Not(HasSubstr("test-token")));
  EXPECT_TRUE(fs::exists(device_id_path(blocked_data))) << "the id is made before the save";

  // Another sign-in or a sign-out reset the client after this one began.
  const uint64_t began = generation();
  // Moving the generation on stands for a sign-in or sign-out that ended after this one began. The
  // earlier account is another account, so the check before the reset refuses.
  state_.session_generation->fetch_add(1);
  auto overtaken = complete_sign_in(app_, state_, places_, server_->url(), "test-token", began);
  ASSERT_FALSE(overtaken);
  EXPECT_EQ(overtaken.error().message(), kSignInOvertaken);

  // After all three, memory and file still hold the earlier account.
  EXPECT_EQ(state_.auth_config->get(), earlier_account());
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "auth.json"), saved_before);
  // The save failed after the server had accepted another account: the local
  // state was reset for it (its status went out), the account was not changed.
  EXPECT_TRUE(app_.payloads("auth:state_changed").empty());
}

}  // namespace
}  // namespace quenzil::app
