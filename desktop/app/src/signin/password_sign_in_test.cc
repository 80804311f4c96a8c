// The password sign-in end to end against the HTTP test server: the local
// state reset only once the server has accepted another account, kept for
// a re-connection of the same one.
#include "app/src/signin/password_sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/src/auth/auth_config_file.h"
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
using ::testing::StartsWith;
using quenzil::testkit::HttpTestServer;

// Each test gets a fresh HTTP test server and a data folder holding three sync state files and one
// activity event, so a reset shows as their loss.
class PasswordSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    fs::create_directories(data_);
    // The content does not matter; only whether each file still exists after a sign-in.
    for (const char* name : {"sync_state.db", "sync_manifest.json", "conflicts.json"}) {
      ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / name, "x"));
    }
    // One event in the log lets a reset be told apart from a log that was empty all along.
    ActivityEvent event;
    event.id = state_.activity_log->take_id();
    state_.activity_log->push(event);
  }

  // A reset for another account: the generation moved from 0 to 1, the activity and all three
  // files are gone, and one sync status event went out.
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

TEST_F(PasswordSignInTest, SignsInAndResetsTheLocalStateForAnotherAccount) {
  // The trailing "/" must not double up in the request paths checked below.
  const auto user = login(app_, state_, places_, server_->url() + "/", "test-user", "test-password");
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  EXPECT_EQ(user->username, "test-user");
  expect_reset();
  ASSERT_TRUE(state_.auth_config->get().has_value());
  EXPECT_EQ(state_.auth_config->get()->bearer_token, "test-token");
  EXPECT_TRUE(fs::exists(data_ / "auth.json"));
  EXPECT_EQ(app_.payloads("auth:state_changed").size(), 1u);

  // Exactly two requests in this order: the password exchange, then the profile for the returned
  // token.
  std::vector<std::string> paths;
  for (const auto& request : server_->requests().all()) paths.push_back(request.target);
  EXPECT_THAT(paths, ::testing::ElementsAre("/api/auth/login", "/api/auth/me"));
}

// The account held and saved beforehand is on another server, so a successful sign-in would have
// reset the state; each failure must stop before that.
TEST_F(PasswordSignInTest, AFailedAttemptChangesNothing) {
  AuthConfig earlier;
  earlier.server_url = "https://old.example";
  earlier.bearer_token = "old-token";
  earlier.username = "old";
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), data_ / "auth.json", earlier));
  state_.auth_config->set(earlier);
  // The exact bytes, to show later that no failure rewrote the file.
  const std::string saved = *base::read_whole_file(base::posix_file_system(), data_ / "auth.json");

  struct Case {
    const char* name;
    std::string server;
    std::string password;
    std::string want;
  };
  // A loopback port nothing listens on, so no server answers.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(quenzil::testkit::closed_loopback_port());
  // The 401 message carries the server's status and body; the unreachable cases carry the full
  // login address, even when the server text is not an address at all.
  const Case cases[] = {
      {"wrong password", server_->url(), "wrong",
       R"(login failed (401 Unauthorized): {"error":"invalid username or password"})"},
      {"no server", closed, "test-password", "could not reach " + closed + "/api/auth/login"},
      {"not an address", "no address", "test-password", "could not reach no address/api/auth/login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = login(app_, state_, places_, c.server, "test-user", c.password);
    ASSERT_FALSE(user);
    // An unreachable server's text goes on with the HTTP client's reason.
    EXPECT_THAT(user.error().message(), StartsWith(c.want));
  }
  // Generation still 0: no reset ran. The event, the three files and the held and saved record are
  // as before, and no event went out.
  EXPECT_EQ(state_.session_generation->load(), 0u);
  EXPECT_EQ(state_.activity_log->size(), 1u);
  for (const char* name : {"sync_state.db", "sync_manifest.json", "conflicts.json"}) {
    EXPECT_TRUE(fs::exists(data_ / name)) << name;
  }
  EXPECT_EQ(state_.auth_config->get(), earlier);
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "auth.json"), saved);
  EXPECT_TRUE(app_.payloads("auth:state_changed").empty());
  EXPECT_TRUE(app_.payloads("sync:status_changed").empty());
}

// Only the prefix is fixed; the client's reason after it varies with the system, so the test
// checks just that some text follows ": ".
TEST_F(PasswordSignInTest, AnUnreachableServerSaysWhyBesideItsAddress) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(quenzil::testkit::closed_loopback_port());
  const auto user = login(app_, state_, places_, closed, "test-user", "test-password");
  ASSERT_FALSE(user);
  // The text the window shows holds the reason, not only the address.
  const std::string shown = user.error().message();
  EXPECT_TRUE(shown.starts_with("could not reach " + closed + "/api/auth/login: ")) << shown;
  EXPECT_GT(shown.size(), ("could not reach " + closed + "/api/auth/login: ").size()) << shown;
}

// The held record is the same user on the same server, so this is a re-connection; its chosen
// folder, spaces and telemetry choice must survive while the token is replaced.
TEST_F(PasswordSignInTest, SigningInAgainAsTheSameUserKeepsTheLocalStateAndTheSetup) {
  AuthConfig expired;
  expired.server_url = server_->url();
  expired.bearer_token = "expired-token";
  expired.username = "test-user";
  expired.device_id = "dev-1";
  expired.sync_root = dir_.file("chosen folder");
  expired.selected_space_ids = {"space-1", "space-2"};
  expired.telemetry_enabled = false;
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), data_ / "auth.json", expired));
  state_.auth_config->set(expired);

  // The trailing "/" is dropped before the comparison, so this still matches the held record's
  // address, which has none.
  const auto user = login(app_, state_, places_, server_->url() + "/", "test-user", "test-password");
  ASSERT_TRUE(user) << base::format_error_chain(user.error());
  // No reset: the generation, the event and the state files are untouched.
  EXPECT_EQ(state_.session_generation->load(), 0u);
  EXPECT_EQ(state_.activity_log->size(), 1u);
  for (const char* name : {"sync_state.db", "sync_manifest.json", "conflicts.json"}) {
    EXPECT_TRUE(fs::exists(data_ / name)) << name;
  }
  const std::optional<AuthConfig> now = state_.auth_config->get();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->bearer_token, "test-token");
  EXPECT_EQ(now->sync_root, expired.sync_root);
  EXPECT_EQ(now->selected_space_ids, expired.selected_space_ids);
  EXPECT_EQ(now->telemetry_enabled, std::optional<bool>(false));
  // The saved file holds exactly what is held in memory.
  EXPECT_EQ(load_auth_config(base::posix_file_system(), data_ / "auth.json").value(), now);
  EXPECT_EQ(app_.payloads("auth:state_changed").size(), 1u);

  // Another user on that server is another account: it starts afresh.
  AuthConfig someone_else = expired;
  someone_else.username = "someone-else";
  state_.auth_config->set(someone_else);
  // The held record now names someone else, so the same server and credentials make this another
  // account.
  ASSERT_TRUE(login(app_, state_, places_, server_->url(), "test-user", "test-password"));
  expect_reset();
  // A fresh start takes the default folder and no spaces instead of the held record's.
  EXPECT_EQ(state_.auth_config->get()->sync_root, places_.default_sync_root);
  EXPECT_TRUE(state_.auth_config->get()->selected_space_ids.empty());
}

// With no account held, the sign-in resets; a folder standing where the manifest file was makes
// that reset fail. The error is the system's reason alone, and nothing is installed or saved.
TEST_F(PasswordSignInTest, AResetThatFailsEndsTheSignInBeforeTheAccountIsInstalled) {
  fs::remove(data_ / "sync_manifest.json");
  fs::create_directories(data_ / "sync_manifest.json" / "inside");
  const auto user = login(app_, state_, places_, server_->url(), "test-user", "test-password");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Is a directory");
  EXPECT_FALSE(state_.auth_config->get().has_value());
  EXPECT_FALSE(fs::exists(data_ / "auth.json"));
}

}  // namespace
}  // namespace quenzil::app
