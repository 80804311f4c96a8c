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

#include "app/src/auth/auth_config_file.h"
#include "base/error.h"
#include "base/files.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/child_process.h"
#include "testing/http_fetch.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The single JSON line the tool is expected to print for the test server's test-user after a
// successful sign-in, by either command.
constexpr const char* kUser =
    R"({"username":"test-user","email":"test-user@example.com","role":"member"})";

// A request for the given path and query, with every other field of HttpFetch left at its default.
quenzil::testkit::HttpFetch get(std::string target) {
  quenzil::testkit::HttpFetch request;
  request.target = std::move(target);
  return request;
}

// Each test gets its own test server process and temporary folder, and the tool runs as a separate
// process against them, with its data folder under dir_.
class SignInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two ports, so that "grpc_url" and the sign-in's address differ.
    server_ = std::make_unique<ChildProcess>(QUENZIL_TEST_SERVER_PATH, std::vector<std::string>{"--http-port", "0"});
    ASSERT_TRUE(server_->started());
    auto grpc = server_->first_line();
    ASSERT_TRUE(grpc.has_value());
    grpc_url_ = *grpc;
    auto url = server_->first_line();
    ASSERT_TRUE(url.has_value());
    ASSERT_THAT(*url, StartsWith("http://127.0.0.1:"));
    http_url_ = *url;
    http_port_ = std::stoi(http_url_.substr(std::string("http://127.0.0.1:").size()));
  }

  // Stops the server started in SetUp and expects it to exit with code 0.
  void TearDown() override {
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0);
  }

  // The data folder passed as --data-dir; the test never creates it, and the tool's sign-in makes
  // it when it runs.
  std::string data() const { return dir_.file("data").string(); }

  // Checks the saved auth.json and device_id. The saved server address must equal the HTTP address
  // exactly, so a trailing slash given to login must not be kept. The record's device id must
  // match the contents of the device_id file.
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
  // Queues a folder creation in the data folder; its id.
  std::string queue_change(const std::string& name) {
    // Queues the change through the tool's enqueue-folder command, against the gRPC address with
    // the server's token; the tool's stdout is returned unchanged.
    const ProcessResult queued = quenzil::testkit::run_process(
        QUENZIL_SYNCTOOL_PATH, {"enqueue-folder", "--data-dir", data(), "--url", grpc_url_, "--token", "test-token",
                                "--parent", "p", "--name", name});
    EXPECT_EQ(queued.exit_code, 0) << queued.err;
    return queued.out;
  }
  // The ids of the queued changes (and of those given up) in the data
  // folder's state database, one a line.
  std::string queued_changes() {
    // Reads the state database directly, listing pending ids before failed ones. If it cannot open
    // or load the database, it records the failed expectation and returns an empty string.
    auto store = quenzil::store::open_store(dir_.file("data") / "sync_state.db", quenzil::base::posix_file_system());
    EXPECT_TRUE(store) << quenzil::base::format_error_chain(store.error());
    if (!store) return "";
    const auto loaded = quenzil::store::load_snapshot(*store);
    EXPECT_TRUE(loaded) << quenzil::base::format_error_chain(loaded.error());
    if (!loaded) return "";
    std::string ids;
    for (const auto& queued : loaded->state.pending_mutations) ids += queued.mutation_id + "\n";
    for (const auto& failed : loaded->state.failed_mutations) ids += failed.mutation_id + "\n";
    return ids;
  }
  // A password sign-in as test-user into this test's data folder, with no --grpc-url.
  ProcessResult login(const std::string& server, const std::string& password) {
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"login", "--server", server, "--username", "test-user",
                                                                 "--password", password, "--data-dir", data()});
  }

  std::string grpc_url_;
  std::string http_url_;
  int http_port_ = 0;
};

TEST_F(SignInCommandsTest, LoginSignsInWithAPassword) {
  const ProcessResult wrong = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_, "--username", "test-user",
                              "--password", "secret-guess", "--data-dir", data()});
  // A refused password gives exit code 1, the server's answer on stderr, nothing on stdout and no
  // auth.json.
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err,
            "error: login failed (401 Unauthorized): {\"error\":\"invalid username or password\"}\n");
  EXPECT_FALSE(fs::exists(dir_.file("data") / "auth.json"));

  // The trailing slash is accepted here, and expect_signed_in checks that it is not saved.
  const ProcessResult signed_in = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_ + "/", "--username", "test-user",
                              "--password", "test-password", "--data-dir", data()});
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, std::string(kUser) + "\n");
  // The password must appear in neither output stream.
  EXPECT_THAT(signed_in.out + signed_in.err, Not(HasSubstr("test-password")));
  expect_signed_in();
}

// A deployment with its sync service at an address of its own: the tool's
// sign-in records it, and signing in again without the flag keeps it.
TEST_F(SignInCommandsTest, LoginRecordsTheSyncServersOwnAddress) {
  // Returns "(no sign-in)" when there is no record, so a missing record is told apart from a
  // record that holds no address.
  const auto grpc_url_saved = [&]() -> std::optional<std::string> {
    const auto saved =
        quenzil::app::load_auth_config(quenzil::base::posix_file_system(), dir_.file("data") / "auth.json");
    if (!saved || !saved->has_value()) return "(no sign-in)";
    return (*saved)->grpc_url;
  };
  const ProcessResult refused = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_, "--username", "test-user", "--password", "test-password",
                              "--grpc-url", "grpcs://127.0.0.1:1", "--data-dir", data()});
  // An unsupported scheme is a usage error with exit code 2. run_login checks --grpc-url before it
  // touches the data folder, so nothing is saved.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("error: --grpc-url: unsupported scheme `grpcs`"));
  EXPECT_FALSE(fs::exists(dir_.file("data") / "auth.json"));

  const ProcessResult signed_in = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"login", "--server", http_url_, "--username", "test-user", "--password", "test-password",
                              "--grpc-url", grpc_url_, "--data-dir", data()});
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, std::string(kUser) + "\n");
  expect_signed_in();
  EXPECT_EQ(grpc_url_saved(), grpc_url_);
  // Signing in again as that user, without the flag, keeps the address.
  const ProcessResult again = login(http_url_, "test-password");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(grpc_url_saved(), grpc_url_);
}

// The order matters. The queued change must survive a wrong password and an unreachable server;
// then a first sign-in clears it; then a re-connection as the same user keeps the change queued
// after it.
TEST_F(SignInCommandsTest, AFailedLoginKeepsTheQueueAndSignInAgainAsTheSameUserKeepsItToo) {
  const std::string first = queue_change("Before");
  const ProcessResult wrong = login(http_url_, "secret-guess");
  EXPECT_EQ(wrong.exit_code, 1);
  // A loopback address on the port that closed_loopback_port gives, used as a server that cannot
  // be reached.
  const std::string closed = "http://127.0.0.1:" + std::to_string(quenzil::testkit::closed_loopback_port());
  const ProcessResult unreachable = login(closed, "test-password");
  EXPECT_EQ(unreachable.exit_code, 1);
  // The address, then the HTTP client's reason.
  EXPECT_THAT(unreachable.err, StartsWith("error: could not reach " + closed + "/api/auth/login: "));
  // Longer than the prefix plus a newline, so the HTTP client's reason is not empty.
  EXPECT_GT(unreachable.err.size(), ("error: could not reach " + closed + "/api/auth/login: \n").size());
  // Neither failed sign-in touched the queue.
  EXPECT_EQ(queued_changes(), first);

  // A first sign-in is another account than none: it starts afresh.
  ASSERT_EQ(login(http_url_, "test-password").exit_code, 0);
  EXPECT_EQ(queued_changes(), "");
  const std::string second = queue_change("After");
  // The same user again (an expired session) is a re-connection.
  const ProcessResult again = login(http_url_ + "/", "test-password");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The trailing slash does not make this another server: the change queued after the first
  // sign-in is still there.
  EXPECT_EQ(queued_changes(), second);
  expect_signed_in();
}

// The test plays the browser. It follows the printed address to the server, takes the redirect to
// the tool's loopback callback and calls it; only then does the tool print the user and exit.
TEST_F(SignInCommandsTest, BrowserLoginPrintsTheAddressAndWaitsForTheBrowser) {
  ChildProcess tool(QUENZIL_SYNCTOOL_PATH,
                    {"browser-login", "--server", http_url_, "--data-dir", data()});
  ASSERT_TRUE(tool.started());
  const auto open = tool.first_line();
  ASSERT_TRUE(open.has_value());
  const std::string page_prefix = "open: " + http_url_ + "/api/auth/oidc/test-sso/desktop?";
  // The desktop_callback value is a percent-encoded loopback address, on a port the tool listens
  // on.
  ASSERT_THAT(*open, StartsWith(page_prefix + "desktop_callback=http%3A%2F%2F127.0.0.1%3A"));

  // The provider's page sends the browser on to the loopback callback.
  const auto page = quenzil::testkit::http_fetch(
      http_port_, get(open->substr(std::string("open: ").size() + http_url_.size())));
  // The page was fetched at the printed address with "open: " and the HTTP address cut off, which
  // leaves the path and query. A 302 is the provider's page sending the browser on.
  ASSERT_EQ(page.status, 302);
  const std::string callback = page.header("Location");
  ASSERT_THAT(callback, StartsWith("http://127.0.0.1:"));
  // Splits the callback after the host at the first slash: a rest of "50123/cb?x" gives port 50123
  // and target "/cb?x".
  const std::string rest = callback.substr(std::string("http://127.0.0.1:").size());
  const size_t slash = rest.find('/');
  const auto answer = quenzil::testkit::http_fetch(std::stoi(rest.substr(0, slash)),
                                                   get(rest.substr(slash)));
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("<h2>Test SSO sign-in complete</h2>"));

  // Once the callback is answered, the tool prints the user line and exits 0.
  EXPECT_EQ(tool.first_line(), kUser);
  EXPECT_EQ(tool.wait_exit(), 0);
  expect_signed_in();
}

TEST_F(SignInCommandsTest, BrowserLoginWithAProviderTheServerLacksFails) {
  const ProcessResult result = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH,
      {"browser-login", "--server", http_url_, "--provider", "nope", "--data-dir", data()});
  // A provider the server lacks fails with exit code 1 and the server's message on stderr, with
  // nothing on stdout.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: Provider 'nope' is not available on this server\n");
}

}  // namespace
