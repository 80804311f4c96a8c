// Runs the built quenzil-synctool's sign-in commands (login, browser-login)
// against the built quenzil-test-server, both as separate processes, as a
// developer would; the test plays the browser.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_config_file.h"
#include "base/files.h"
#include "testing/child_process.h"
#include "testing/http_fetch.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUser =
    R"({"username":"test-user","email":"test-user@example.com","role":"member"})";

quenzil::testkit::HttpFetch get(std::string target) {
  quenzil::testkit::HttpFetch request;
  request.target = std::move(target);
  return request;
}

class SignInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ChildProcess>(QUENZIL_TEST_SERVER_PATH, std::vector<std::string>{});
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->first_line().has_value());  // the gRPC URL
    auto url = server_->first_line();
    ASSERT_TRUE(url.has_value());
    ASSERT_THAT(*url, StartsWith("http://127.0.0.1:"));
    http_url_ = *url;
    http_port_ = std::stoi(http_url_.substr(std::string("http://127.0.0.1:").size()));
  }

  void TearDown() override {
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0);
  }

  std::string data() const { return dir_.file("data").string(); }

  void expect_signed_in() const {
    const auto saved = quenzil::app::load_auth_config(quenzil::base::posix_file_system(), dir_.file("data") / "auth.json");
    ASSERT_TRUE(saved && saved->has_value());
    EXPECT_EQ((*saved)->server_url, http_url_);
    EXPECT_EQ((*saved)->bearer_token, "test-token");
    EXPECT_EQ((*saved)->username, "test-user");
    const auto device_id = quenzil::base::read_whole_file(quenzil::base::posix_file_system(), dir_.file("data") / "device_id");
    ASSERT_TRUE(device_id);
    EXPECT_EQ((*saved)->device_id, *device_id);
  }

  quenzil::testkit::TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string http_url_;
  int http_port_ = 0;
};

TEST_F(SignInCommandsTest, LoginSignsInWithAPassword) {
  const ProcessResult wrong = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_, "--username", "test-user",
                              "--password", "secret-guess", "--data-dir", data()});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err,
            "error: login failed (401 Unauthorized): {\"error\":\"invalid username or password\"}\n");
  EXPECT_FALSE(fs::exists(dir_.file("data") / "auth.json"));

  const ProcessResult signed_in = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_ + "/", "--username", "test-user",
                              "--password", "test-password", "--data-dir", data()});
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, std::string(kUser) + "\n");
  EXPECT_THAT(signed_in.out + signed_in.err, Not(HasSubstr("test-password")));
  expect_signed_in();
}

TEST_F(SignInCommandsTest, BrowserLoginPrintsTheAddressAndWaitsForTheBrowser) {
  ChildProcess tool(QUENZIL_SYNCTOOL_PATH,
                    {"browser-login", "--server", http_url_, "--data-dir", data()});
  ASSERT_TRUE(tool.started());
  const auto open = tool.first_line();
  ASSERT_TRUE(open.has_value());
  const std::string page_prefix = "open: " + http_url_ + "/api/auth/oidc/test-sso/desktop?";
  ASSERT_THAT(*open, StartsWith(page_prefix + "desktop_callback=http%3A%2F%2F127.0.0.1%3A"));

  // The provider's page sends the browser on to the loopback callback.
  const auto page = quenzil::testkit::http_fetch(
      http_port_, get(open->substr(std::string("open: ").size() + http_url_.size())));
  ASSERT_EQ(page.status, 302);
  const std::string callback = page.header("Location");
  ASSERT_THAT(callback, StartsWith("http://127.0.0.1:"));
  const std::string rest = callback.substr(std::string("http://127.0.0.1:").size());
  const size_t slash = rest.find('/');
  const auto answer = quenzil::testkit::http_fetch(std::stoi(rest.substr(0, slash)),
                                                   get(rest.substr(slash)));
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("<h2>Test SSO sign-in complete</h2>"));

  EXPECT_EQ(tool.first_line(), kUser);
  EXPECT_EQ(tool.wait_exit(), 0);
  expect_signed_in();
}

TEST_F(SignInCommandsTest, BrowserLoginWithAProviderTheServerLacksFails) {
  const ProcessResult result = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH,
      {"browser-login", "--server", http_url_, "--provider", "nope", "--data-dir", data()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: Provider 'nope' is not available on this server\n");
}

}  // namespace
