// The password sign-in end to end against the HTTP test server: the local
// state reset before the server is asked, whatever the server says.
#include "app/signin/password_sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/auth/auth_config_file.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "base/files.h"
#include "testing/http_test_server.h"
#include "testing/jumping_clock.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using quenzil::testkit::HttpTestServer;

class PasswordSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    fs::create_directories(data_);
    for (const char* name : {"sync_state.db", "sync_manifest.json", "conflicts.json"}) {
      ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / name, "x"));
    }
    ActivityEvent event;
    event.id = state_.activity_log->take_id();
    state_.activity_log->push(event);
  }

  void expect_reset() const {
    EXPECT_EQ(state_.session_generation->load(), 1u);
    EXPECT_EQ(state_.activity_log->size(), 0u);
    for (const char* name : {"sync_state.db", "sync_manifest.json", "conflicts.json"}) {
      EXPECT_FALSE(fs::exists(data_ / name)) << name;
    }
    EXPECT_EQ(app_.payloads("sync:status_changed").size(), 1u);
  }

  quenzil::testkit::TempDir dir_;
  const fs::path data_ = dir_.file("data");
  const SignInPlaces places_{dir_.file("home") / "Quenzil"};
  // Retries of a file that resists deletion pass at once.
  quenzil::testkit::JumpingClock clock_;
  const AppState state_ = testkit::test_app_state(clock_, data_, base::posix_file_system());
  testkit::RecordingAppHandle app_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(PasswordSignInTest, ResetsTheLocalStateThenSignsIn) {
  const auto user = login(app_, state_, places_, server_->url() + "/", "test-user", "test-password");
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(user->username, "test-user");
  expect_reset();
  ASSERT_TRUE(state_.auth_config->get().has_value());
  EXPECT_EQ(state_.auth_config->get()->bearer_token, "test-token");
  EXPECT_TRUE(fs::exists(data_ / "auth.json"));
  EXPECT_EQ(app_.payloads("auth:state_changed").size(), 1u);

  std::vector<std::string> paths;
  for (const auto& request : server_->requests().all()) paths.push_back(request.target);
  EXPECT_THAT(paths, ::testing::ElementsAre("/api/auth/login", "/api/auth/me"));
}

TEST_F(PasswordSignInTest, AFailedAttemptLeavesTheStateResetAndTheAccountAsItWas) {
  AuthConfig earlier;
  earlier.server_url = "https://old.example";
  earlier.bearer_token = "old-token";
  earlier.username = "old";
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), data_ / "auth.json", earlier));
  state_.auth_config->set(earlier);
  const std::string saved = *base::read_whole_file(base::posix_file_system(), data_ / "auth.json");

  struct Case {
    const char* name;
    std::string server;
    std::string password;
    std::string want;
  };
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(quenzil::testkit::closed_loopback_port());
  const Case cases[] = {
      {"wrong password", server_->url(), "wrong",
       R"(login failed (401 Unauthorized): {"error":"invalid username or password"})"},
      {"no server", closed, "test-password", "could not reach " + closed + "/api/auth/login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = login(app_, state_, places_, c.server, "test-user", c.password);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message(), c.want);
  }
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_EQ(state_.activity_log->size(), 0u);
  EXPECT_FALSE(fs::exists(data_ / "sync_state.db"));
  EXPECT_EQ(state_.auth_config->get(), earlier);
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "auth.json"), saved);
  EXPECT_TRUE(app_.payloads("auth:state_changed").empty());
}

TEST_F(PasswordSignInTest, AResetThatFailsEndsTheSignInBeforeTheServerIsAsked) {
  fs::remove(data_ / "sync_manifest.json");
  fs::create_directories(data_ / "sync_manifest.json" / "inside");
  const auto user = login(app_, state_, places_, server_->url(), "test-user", "test-password");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Is a directory");
  EXPECT_TRUE(server_->requests().all().empty());
  EXPECT_FALSE(state_.auth_config->get().has_value());
}

}  // namespace
}  // namespace quenzil::app
