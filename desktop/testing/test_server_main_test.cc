// Starts the built quenzil-test-server as a process, as the run script and
// end-to-end tests do, and talks to it.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/child_process.h"
#include "testing/http_fetch.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;
using Stub = SyncTestClient::Stub;

// The program running with stdout on a pipe; killed and reaped on destruction.
class ServerProcess : public ChildProcess {
 public:
  // Runs the program at the build-given path with `args`; tests read what it prints on stdout one
  // line at a time through first_line(), where the server puts each URL it listens on.
  explicit ServerProcess(const std::vector<std::string>& args)
      : ChildProcess(QUENZIL_TEST_SERVER_PATH, args) {}
};

// "http://127.0.0.1:PORT" to PORT; 0 when the text is not such a URL.
int port_of(const std::string& url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return 0;
  return std::atoi(url.c_str() + kPrefix.size());
}

// With --port 0 and no --http-port, the server picks a free port and prints one URL. Both the
// account HTTP API and the gRPC sync service answer on that URL. The seed gives one space and one
// file, and the gRPC lookup uses that file's id.
TEST(TestServerProgram, ServesSignInAndSyncOnOneUrlUntilSigterm) {
  const TempDir dir;
  const auto seed = dir.file("seed.json");
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), seed,
                                          R"({"spaces": [{"name": "Team", "id": "space"}],
               "files": [{"path": "Team/a.txt", "content": "hi", "id": "a"}]})"));

  ServerProcess server({"--port", "0", "--token", "secret", "--seed", seed.string(), "--username", "ann",
                        "--password", "pw"});
  ASSERT_TRUE(server.started());
  const auto url = server.first_line();
  ASSERT_TRUE(url);
  ASSERT_THAT(*url, ::testing::StartsWith("http://127.0.0.1:"));
  const std::string address = url->substr(std::string("http://").size());

  // The login answers with the --token value, and /me knows the user by the --username given.
  const HttpReply login = http_fetch(port_of(*url), {"POST", "/api/auth/login", {}, R"({"username":"ann","password":"pw"})"});
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, R"({"token":"secret"})");
  const HttpReply me = http_fetch(port_of(*url), {"GET", "/api/auth/me", {{"Authorization", "Bearer secret"}}, ""});
  EXPECT_EQ(me.body, R"({"id":"user-1","username":"ann","email":"ann@example.com","role":"member"})");

  SyncTestClient client(address, "secret");
  pb::GetItemRequest request;
  request.set_item_id("a");
  pb::GetItemResponse response;
  const grpc::Status status = client.call(&Stub::GetItem, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The seed's path "Team/a.txt" comes back rooted, with a leading slash.
  EXPECT_EQ(response.item().path(), "/Team/a.txt");
  // A client holding a token other than --token is refused at the RPC level, not just by the HTTP
  // API.
  SyncTestClient stranger(address, "other");
  EXPECT_EQ(stranger.call(&Stub::GetItem, request, &response).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);

  // SIGTERM is a clean stop: exit code 0, and stdout then ends without a second line.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.first_line(), std::nullopt) << "one URL, one line";
}

// With --http-port 0, the account API gets a port of its own. The program prints the gRPC URL
// first and the HTTP URL second, and both serve the same seeded spaces and files.
TEST(TestServerProgram, ServesTheAccountApiOnItsOwnPortOverTheSameDrive) {
  const testkit::TempDir dir;
  const auto seed = dir.file("seed.json");
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(),
      seed, R"({"spaces": [{"name": "Team", "id": "space"}],
               "files": [{"path": "Team/a.txt", "content": "hi", "id": "a"}]})"));
  ServerProcess server({"--token", "secret", "--seed", seed.string(), "--username", "ann@corp.test", "--password",
                        "pw", "--http-port", "0"});
  ASSERT_TRUE(server.started());
  const auto grpc_url = server.first_line();
  const auto http_url = server.first_line();
  ASSERT_TRUE(grpc_url && http_url);
  const int port = port_of(*http_url);
  ASSERT_NE(port, 0) << *http_url;
  // Two listeners must mean two ports; equal ports would mean the API still shares the gRPC one.
  EXPECT_NE(port, port_of(*grpc_url));

  const HttpReply login =
      http_fetch(port, {"POST", "/api/auth/login", {}, R"({"username":"ann@corp.test","password":"pw"})"});
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, R"({"token":"secret"})");
  const HttpReply me = http_fetch(port, {"GET", "/api/auth/me", {{"Authorization", "Bearer secret"}}, ""});
  // A username containing @ is expected back as its own email, where the first test's plain "ann"
  // got an example.com address.
  EXPECT_EQ(me.body, R"({"id":"user-1","username":"ann@corp.test","email":"ann@corp.test","role":"member"})");
  const HttpReply spaces = http_fetch(port, {"GET", "/api/spaces", {{"Authorization", "Bearer secret"}}, ""});
  EXPECT_EQ(spaces.status, 200);
  // document_count 1 and total_size_bytes 2 come from the seed's single file, whose content "hi"
  // is two bytes; the owner is the --username.
  EXPECT_EQ(spaces.body,
            R"([{"id":"space","name":"Team","document_count":1,"total_size_bytes":2,"owner_username":"ann@corp.test"}])");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

// A first server holds both a gRPC and an HTTP port. Each second run asks for one of them and must
// exit with 1 and a single stderr line naming the address.
TEST(TestServerProgram, APortInUseIsRefusedOnEitherSide) {
  ServerProcess first({"--http-port", "0"});
  ASSERT_TRUE(first.started());
  const auto grpc_url = first.first_line();
  const auto http_url = first.first_line();
  ASSERT_TRUE(grpc_url && http_url);
  struct Case {
    std::vector<std::string> args;
  };
  // The three cases are: the gRPC port as the one shared port, the gRPC port beside a fresh HTTP
  // port, and the HTTP port taken by itself.
  const Case cases[] = {
      {{"--port", std::to_string(port_of(*grpc_url))}},
      {{"--port", std::to_string(port_of(*grpc_url)), "--http-port", "0"}},
      {{"--http-port", std::to_string(port_of(*http_url))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    // run_process runs the program to its end and returns its exit code and captured output.
    const ProcessResult second = run_process(QUENZIL_TEST_SERVER_PATH, c.args);
    EXPECT_EQ(second.exit_code, 1);
    // One plain line, nothing of the RPC library's own.
    EXPECT_THAT(second.err, ::testing::MatchesRegex("quenzil-test-server: failed to listen on 127\\.0\\.0\\.1:[0-9]+: "
                                                    "Address already in use\n"));
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// --generate 3 4 adds a /Generated tree after the seed's space: 3 folders of 4 files each, every
// file --file-size bytes long.
TEST(TestServerProgram, ServesAGeneratedDriveAfterTheSeed) {
  const TempDir dir;
  const auto seed = dir.file("seed.json");
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), seed, R"({"spaces": [{"name": "Team"}]})"));
  ServerProcess server({"--seed", seed.string(), "--generate", "3", "4", "--file-size", "10"});
  ASSERT_TRUE(server.started());
  const auto url = server.first_line();
  ASSERT_TRUE(url);
  // No --token was given, so any bearer token is accepted and "any-token" serves.
  SyncTestClient client(url->substr(std::string("http://").size()), "any-token");

  pb::ListChangesRequest request;
  // A page of 1000 holds all 17 changes, so one call sees the whole drive.
  request.set_page_size(1000);
  pb::ListChangesResponse response;
  const grpc::Status status = client.call(&Stub::ListChanges, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // 1 for /Team, 1 for /Generated, and per folder the folder itself plus its 4 files: 1 + 1 + 3 ×
  // 5 = 17.
  ASSERT_EQ(response.changes_size(), 1 + 1 + 3 * 5);
  EXPECT_EQ(response.changes(0).item().path(), "/Team");
  EXPECT_EQ(response.changes(1).item().path(), "/Generated");
  const auto& last = response.changes(response.changes_size() - 1).item();
  // Folders and files are numbered from 1, so the last of 3 folders with 4 files each is
  // folder-3/file-4.txt.
  EXPECT_EQ(last.path(), "/Generated/folder-3/file-4.txt");
  EXPECT_EQ(last.size_bytes(), 10);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

// With --tls-cert and --tls-key, the printed URL turns https, and a client trusting only the run's
// root certificate completes a call.
TEST(TestServerProgram, ServesTlsFromPemFiles) {
  const TempDir dir;
  const TestCertificates certificates = make_test_certificates();
  // The server gets the full chain and the leaf's key; the client below is given only the root.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir.file("chain.pem"),
                                          certificates.full_chain_pem()));
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir.file("key.pem"),
                                          certificates.leaf_key_pem));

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

  // SIGINT ends the server as cleanly as SIGTERM does.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
}

// Usage errors exit with 2 and an unreadable seed with 1. Either way stderr starts with the
// program name and says why, and stdout stays empty because no URL was printed.
TEST(TestServerProgram, RefusesBadArgumentsAndSeedsSayingWhy) {
  struct Case {
    std::vector<std::string> args;
    int want;
    std::string says;
  };
  // The last two cases test the file-size bound from both sides: a negative value, and one above
  // the maximum the message states.
  const Case cases[] = {
      {{"--port"}, 2, "missing value after --port"},
      {{"--port", "http"}, 2, "invalid port: http"},
      {{"--http-port", "70000"}, 2, "invalid port: 70000"},
      {{"--tls-cert", "cert.pem"}, 2, "--tls-cert and --tls-key go together"},
      {{"--bogus", "1"}, 2, "unknown option --bogus"},
      // A flag it does not know is named as such, not as one missing a value.
      {{"--verbose"}, 2, "unknown option --verbose"},
      {{"--seed", "/nonexistent/seed.json"}, 1, "/nonexistent/seed.json"},
      {{"--generate", "3"}, 2, "missing value after --generate"},
      {{"--generate", "3", "many"}, 2, "invalid counts for --generate: 3 many"},
      {{"--file-size", "10"}, 2, "--file-size goes with --generate"},
      {{"--generate", "1", "1", "--file-size", "-1"}, 2, "invalid file size: -1 (a whole number of bytes, at most 268435456)"},
      {{"--generate", "1", "1", "--file-size", "268435457"}, 2,
       "invalid file size: 268435457 (a whole number of bytes, at most 268435456)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProcessResult result = run_process(QUENZIL_TEST_SERVER_PATH, c.args);
    EXPECT_EQ(result.exit_code, c.want);
    EXPECT_THAT(result.err, ::testing::StartsWith("quenzil-test-server: ")) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.says)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace quenzil::testkit
