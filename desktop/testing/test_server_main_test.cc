// Starts the built quenzil-test-server as a process, as the run script and
// end-to-end tests do, and talks to it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "protocol/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

extern char** environ;

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;
using Stub = SyncTestClient::Stub;
constexpr int kWaitMs = 20'000;

// The program running with stdout on a pipe; killed and reaped on destruction.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    std::string program = QUENZIL_TEST_SERVER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    stdout_ = fds[0];
    // A pidfd becomes readable when the process ends, which poll can wait
    // for with a bound (glibc 2.36's pidfd_open lacks C linkage in C++).
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }

  ~ServerProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }

  // The first line the program prints, waiting at most kWaitMs.
  std::optional<std::string> first_line() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, kWaitMs) <= 0) return std::nullopt;
      if (read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  void signal(int number) { kill(pid_, number); }

  // The exit code once the program ended, waiting at most kWaitMs; none if
  // it did not end or was killed by a signal.
  std::optional<int> wait_exit() {
    pollfd fd{pidfd_, POLLIN, 0};
    if (poll(&fd, 1, kWaitMs) <= 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_ = -1;
  std::optional<int> exit_code_;
};

TEST(TestServerProgram, ServesTheSeededDriveUntilSigterm) {
  const testing::TempDir dir;
  const auto seed = dir.file("seed.json");
  ASSERT_TRUE(base::write_file_atomically(
      seed, R"({"spaces": [{"name": "Team", "id": "space"}],
               "files": [{"path": "Team/a.txt", "content": "hi", "id": "a"}]})"));

  ServerProcess server({"--port", "0", "--token", "secret", "--seed", seed.string()});
  ASSERT_TRUE(server.started());
  const auto url = server.first_line();
  ASSERT_TRUE(url);
  ASSERT_THAT(*url, ::testing::StartsWith("http://127.0.0.1:"));
  const std::string address = url->substr(std::string("http://").size());

  SyncTestClient client(address, "secret");
  pb::GetItemRequest request;
  request.set_item_id("a");
  pb::GetItemResponse response;
  const grpc::Status status = client.call(&Stub::GetItem, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.item().path(), "/Team/a.txt");
  SyncTestClient stranger(address, "other");
  EXPECT_EQ(stranger.call(&Stub::GetItem, request, &response).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(TestServerProgram, ServesTlsFromPemFiles) {
  const testing::TempDir dir;
  const TestCertificates certificates = make_test_certificates();
  ASSERT_TRUE(base::write_file_atomically(dir.file("chain.pem"), certificates.full_chain_pem()));
  ASSERT_TRUE(base::write_file_atomically(dir.file("key.pem"), certificates.leaf_key_pem));

  ServerProcess server({"--tls-cert", dir.file("chain.pem").string(), "--tls-key",
                        dir.file("key.pem").string()});
  ASSERT_TRUE(server.started());
  const auto url = server.first_line();
  ASSERT_TRUE(url);
  ASSERT_THAT(*url, ::testing::StartsWith("https://127.0.0.1:"));

  grpc::SslCredentialsOptions trust;
  trust.pem_root_certs = certificates.root_pem;
  SyncTestClient client(
      grpc::CreateChannel(url->substr(std::string("https://").size()), grpc::SslCredentials(trust)),
      "any-token");  // without --token any bearer token is taken
  pb::ListSelectedSpacesRequest request;
  pb::ListSelectedSpacesResponse response;
  const grpc::Status status = client.call(&Stub::ListSelectedSpaces, request, &response);
  EXPECT_TRUE(status.ok()) << status.error_message();

  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(TestServerProgram, RefusesBadArgumentsAndSeeds) {
  struct Case {
    std::vector<std::string> args;
    int want;
  };
  const Case cases[] = {
      {{"--port"}, 2},
      {{"--port", "http"}, 2},
      {{"--tls-cert", "cert.pem"}, 2},
      {{"--bogus", "1"}, 2},
      {{"--seed", "/nonexistent/seed.json"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ServerProcess server(c.args);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.wait_exit(), c.want);
  }
}

}  // namespace
}  // namespace quenzil::testkit
