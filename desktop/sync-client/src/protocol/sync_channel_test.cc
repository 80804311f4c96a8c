/*
 * Tests connect_sync_channel against an in-process test sync server on loopback, plain or TLS, and
 * against sockets made by hand. They cover URL checks, refused and silent servers, certificate
 * trust through the CA-file variable, the connection's socket options, and reconnecting after the
 * server comes back. The fixture gives each test fresh test certificates and a temporary folder
 * for CA files. ScopedEnv sets the CA variable only for the scope of a test or loop pass.
 */
#include "sync-client/src/protocol/sync_channel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sync-client/src/protocol/connect_error.h"
#include "sync-client/src/protocol/sync_service_client.h"
#include "sync-client/src/protocol/tls_trust.h"
#include "testing/loopback_port.h"
#include "testing/scoped_env.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/test_wait.h"

namespace quenzil::protocol {
namespace {

using std::chrono::milliseconds;

// A channel with the connect limit of a test's wait instead of the client's
// 15 s: these tests are about what a connection does, and a TLS handshake
// under the sanitizers on a busy machine may take longer than that. The
// limit itself is tested with a limit of its own.
base::Result<std::shared_ptr<grpc::Channel>> open_channel(std::string_view url) {
  return connect_sync_channel(url, testkit::kTestWait);
}

// The test sync server on a loopback address, plain, or TLS serving `chain`.
std::unique_ptr<testkit::SyncTestServer> start_server(const std::string& chain = "",
                                                      const std::string& key = "",
                                                      const std::string& host = "127.0.0.1") {
  // A server that fails to start records a non-fatal failure and yields null, so each caller must
  // ASSERT_TRUE on the result before using it.
  testkit::SyncTestServerOptions options;
  options.host = host;
  options.tls_cert_pem = chain;
  options.tls_key_pem = key;
  auto server = testkit::SyncTestServer::start(options);
  EXPECT_TRUE(server) << base::format_error_chain(server.error());
  return server ? std::move(*server) : nullptr;
}

// The prefix map_connect_error puts on every connect failure, as the expectations below show.
const std::string kConnectFailed = "failed to connect to sync server: ";

class SyncChannelTest : public ::testing::Test {
 protected:
  // Writes `content` to a file of the test's folder; its path.
  std::string write_file(const std::string& name, const std::string& content) {
    const auto path = folder_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  testkit::TestCertificates certificates_ = testkit::make_test_certificates();
  testkit::TempDir folder_;
};

// A plain URL must never read the CA file: an unreadable path in the variable would otherwise fail
// the connect.
TEST_F(SyncChannelTest, PlainUrlConnectsAndIgnoresTheCaVariable) {
  const auto server = start_server();
  ASSERT_TRUE(server);
  const testkit::ScopedEnv unreadable(kExtraCaCertVariable, "/nonexistent/ca.pem");
  const auto channel = open_channel("http://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(channel) << channel.error().message();
  EXPECT_EQ((*channel)->GetState(false), GRPC_CHANNEL_READY);
}

// The URL is parsed before any TLS settings are built, so the error chain holds only the parser's
// message, even though the CA path is unreadable.
TEST_F(SyncChannelTest, AnInvalidUrlIsReportedBeforeTheCaFileIsLookedAt) {
  const testkit::ScopedEnv missing(kExtraCaCertVariable, "/nonexistent/ca.pem");
  const auto channel = open_channel("https://exa mple.com");
  ASSERT_FALSE(channel);
  EXPECT_EQ(base::format_error_chain(channel.error()), "invalid sync server url: invalid uri character");
}

TEST_F(SyncChannelTest, ASchemeOtherThanHttpOrHttpsNeverConnects) {
  // A server that would take the call in clear text: none of these may reach it.
  const auto server = start_server();
  ASSERT_TRUE(server);
  // These include near misses of https and gRPC-style schemes. Each must be refused by the parser
  // even though a plain server listens on the port.
  for (const std::string scheme : {"grpcs", "htps", "wss", "ftp", "grpc"}) {
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(server->port());
    SCOPED_TRACE(url);
    const auto channel = open_channel(url);
    ASSERT_FALSE(channel);
    EXPECT_EQ(base::format_error_chain(channel.error()),
              "invalid sync server url: unsupported scheme `" + scheme + "`");
  }
}

// A refused connect must come back as a single line with the system's text folded into the
// message, leaving no separate cause.
TEST_F(SyncChannelTest, AServerThatIsDownGivesAConnectErrorAndNoChannel) {
  const auto channel = open_channel("http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()));
  ASSERT_FALSE(channel);
  const std::string& message = channel.error().message();
  EXPECT_TRUE(message.starts_with(kConnectFailed + "transport error: ")) << message;
  EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(channel.error().cause(), nullptr);
}

TEST_F(SyncChannelTest, AServerThatNeverAnswersFailsAtTheConnectLimit) {
  // Accepts TCP connections (the kernel does, from the backlog) but never
  // speaks HTTP/2.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back for the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // A 300 ms limit keeps the test short; the listener is closed only after the connect attempt has
  // returned.
  const auto channel = connect_sync_channel(
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), milliseconds(300));
  ::close(fd);
  ASSERT_FALSE(channel);
  EXPECT_TRUE(channel.error().message().starts_with(kConnectFailed + "transport error: ")) << channel.error().message();
}

TEST_F(SyncChannelTest, HttpsWithTheFullChainConnectsWhenTheCaFileNamesTheRoot) {
  const auto server = start_server(certificates_.full_chain_pem(), certificates_.leaf_key_pem);
  ASSERT_TRUE(server);
  const std::string ca = write_file("root.pem", certificates_.root_pem);
  const testkit::ScopedEnv set(kExtraCaCertVariable, ca);
  // Both names the test certificate covers, and the scheme in three letter cases, must all reach
  // READY.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    for (const std::string scheme : {"https", "HTTPS", "Https"}) {
      const std::string url = scheme + "://" + host + ":" + std::to_string(server->port());
      SCOPED_TRACE(url);
      const auto channel = open_channel(url);
      ASSERT_TRUE(channel) << channel.error().message();
      EXPECT_EQ((*channel)->GetState(false), GRPC_CHANNEL_READY);
    }
  }
}

TEST_F(SyncChannelTest, AChainThatCannotReachATrustedRootGetsTheHint) {
  const std::string ca = write_file("root.pem", certificates_.root_pem);
  struct Case {
    std::string name;
    std::string served_chain;
    std::optional<std::string> ca_file;
  };
  // In the first case the server omits the intermediate; in the second, the private root is not
  // trusted. Both must give the same UnknownIssuer text, followed on a new line by the chain hint.
  const Case cases[] = {
      {"leaf only, root trusted (missing intermediate)", certificates_.leaf_pem, ca},
      {"full chain of a private CA, nothing extra trusted", certificates_.full_chain_pem(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = start_server(c.served_chain, certificates_.leaf_key_pem);
    ASSERT_TRUE(server);
    // The second case names no CA file at all.
    const testkit::ScopedEnv set(kExtraCaCertVariable, c.ca_file);
    const auto channel = open_channel("https://127.0.0.1:" + std::to_string(server->port()));
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().message(),
              kConnectFailed +
                  "transport error: invalid peer certificate: UnknownIssuer: unable to get local "
                  "issuer certificate\n" + kCertificateChainHint);
  }
}

TEST_F(SyncChannelTest, ACertificateForAnotherNameFailsWithoutTheHint) {
  // 127.0.0.2 is loopback too, but the certificate names only 127.0.0.1 and localhost.
  const auto server =
      start_server(certificates_.full_chain_pem(), certificates_.leaf_key_pem, "127.0.0.2");
  ASSERT_TRUE(server);
  const std::string ca = write_file("root.pem", certificates_.root_pem);
  const testkit::ScopedEnv set(kExtraCaCertVariable, ca);
  const auto channel = open_channel("https://127.0.0.2:" + std::to_string(server->port()));
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().message(),
            kConnectFailed + "transport error: invalid peer certificate: IP address mismatch");
}

TEST_F(SyncChannelTest, TheCaFileMustBeReadableAndHoldCertificates) {
  const auto server = start_server(certificates_.full_chain_pem(), certificates_.leaf_key_pem);
  ASSERT_TRUE(server);
  const std::string url = "https://127.0.0.1:" + std::to_string(server->port());
  const std::string not_pem = write_file("not.pem", "this is not a certificate\n");
  struct Case {
    std::string value;
    std::string chain;
  };
  // An empty value still counts as set and fails to open the empty path. A readable file without
  // certificates gets past reading but fails the PEM check, so its error carries the
  // TLS-configuration prefix.
  const Case cases[] = {
      {"/nonexistent/ca.pem",
       "QUENZIL_CA_CERT points at /nonexistent/ca.pem, which could not be read: failed to open "
       "/nonexistent/ca.pem: No such file or directory"},
      {"", "QUENZIL_CA_CERT points at , which could not be read: failed to open : No such file or "
       "directory"},
      {not_pem, "failed to configure TLS for sync server: no PEM certificate found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const testkit::ScopedEnv set(kExtraCaCertVariable, c.value);
    const auto channel = open_channel(url);
    ASSERT_FALSE(channel);
    EXPECT_EQ(base::format_error_chain(channel.error()), c.chain);
  }
}

// A TLS client meeting a plain server fails the handshake itself, which must give a single line
// without the certificate hint.
TEST_F(SyncChannelTest, TlsToAPlainServerFailsWithoutTheHint) {
  const auto server = start_server();
  ASSERT_TRUE(server);
  const auto channel = open_channel("https://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_FALSE(channel);
  const std::string& message = channel.error().message();
  EXPECT_TRUE(message.starts_with(kConnectFailed + "transport error: tls handshake failed: ")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// The client end of the one connection to `server_port`, as seen by this process.
std::optional<int> client_socket_to(int server_port) {
  // Scans the process's open descriptors; the names "." and ".." are not listed. Descriptors that
  // are not connected sockets fail getpeername and are skipped. The test server's accepted socket
  // has the client's ephemeral port as its peer, so only the client end matches `server_port`.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // gRPC opens dual-stack sockets, so an IPv4 peer may show as IPv6.
    const int port = peer.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (port == server_port) return fd;
  }
  return std::nullopt;
}

// Expects keep-alive on, an idle time of 30 seconds matching kTcpKeepaliveIdle, and Nagle's delay
// off on the client socket.
TEST_F(SyncChannelTest, TheConnectionHasTcpKeepaliveAfterThirtySecondsAndNoDelay) {
  const auto server = start_server();
  ASSERT_TRUE(server);
  const auto channel = open_channel("http://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(channel) << channel.error().message();
  const auto fd = client_socket_to(server->port());
  ASSERT_TRUE(fd);
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(::getsockopt(*fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(::getsockopt(*fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length), 0);
  EXPECT_EQ(value, 30);
  ASSERT_EQ(::getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_EQ(value, 1);
}

// A server lost and back on its port: the channel waits its connect limit
// (here the test's) before it connects again, failing every call meanwhile,
// unless it is told to reconnect at once.
TEST_F(SyncChannelTest, AClientToldToReconnectReachesAServerBackOnItsPort) {
  auto first = start_server();
  ASSERT_TRUE(first);
  const int port = first->port();
  const auto channel = open_channel("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(channel) << base::format_error_chain(channel.error());
  SyncServiceClient client(*channel);
  // Gives 0 when the call succeeds, the gRPC status code when the error carries one, and -1 for
  // any other error.
  const auto code_of = [&] {
    const auto answer = client.list_changes(CallRequest<ListChangesRequest>{});
    return answer ? 0 : answer.error().grpc_status() ? answer.error().grpc_status()->code : -1;
  };
  // The numeric value of gRPC's UNAVAILABLE code.
  constexpr int kUnavailable = 14;
  first->stop();
  EXPECT_EQ(code_of(), kUnavailable);
  // The call may have failed on the closing connection before the channel
  // tried to connect again; its wait starts once a try has failed.
  const auto deadline = std::chrono::system_clock::now() + testkit::kTestWait;
  // Waits until the channel has failed a reconnect attempt. Only then has the back-off, set to the
  // test's connect limit by sync_channel_arguments, begun.
  for (auto state = (*channel)->GetState(true); state != GRPC_CHANNEL_TRANSIENT_FAILURE;
       state = (*channel)->GetState(true)) {
    ASSERT_TRUE((*channel)->WaitForStateChange(state, deadline)) << "the channel never tried to connect again";
  }

  testkit::SyncTestServerOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  // The new server takes the same port, so the same channel target reaches it.
  auto back = testkit::SyncTestServer::start(options);
  ASSERT_TRUE(back) << base::format_error_chain(back.error());
  // The back-off still runs, so the channel must not have tried the new server yet.
  EXPECT_EQ(code_of(), kUnavailable) << "tried again before its wait ended";
  // Once told to reconnect, the channel must skip the back-off and reach the new server within the
  // test's wait.
  EXPECT_TRUE(client.reconnect_at_once(testkit::kTestWait));
  // The server answers (a call without a token is refused): reached.
  EXPECT_NE(code_of(), kUnavailable);
}

// Reads the arguments back in gRPC's C form and checks each integer setting by key.
TEST(SyncChannelArguments, FixTheKeepalivesTheConnectLimitAndTheReceiveLimit) {
  const grpc::ChannelArguments arguments = sync_channel_arguments(milliseconds(15000));
  const grpc_channel_args c_args = arguments.c_channel_args();
  std::map<std::string, int> ints;
  bool has_socket_hook = false;
  for (size_t i = 0; i < c_args.num_args; ++i) {
    const grpc_arg& arg = c_args.args[i];
    if (arg.type == GRPC_ARG_INTEGER) ints[arg.key] = arg.value.integer;
    // The socket options are not integer arguments; the test only checks that a socket mutator
    // argument is present.
    if (std::string(arg.key) == GRPC_ARG_SOCKET_MUTATOR) has_socket_hook = true;
  }
  EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_TIME_MS], 30000);
  EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_TIMEOUT_MS], 20000);
  EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS], 0);
  EXPECT_EQ(ints[GRPC_ARG_MIN_RECONNECT_BACKOFF_MS], 15000);
  EXPECT_EQ(ints[GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH], -1);
  // The bitset holds only the bit for no compression.
  EXPECT_EQ(ints[GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET], 1);
  EXPECT_EQ(ints[GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL], 1);
  EXPECT_TRUE(has_socket_hook);
}

}  // namespace
}  // namespace quenzil::protocol
