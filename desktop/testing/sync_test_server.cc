#include "testing/sync_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include <chrono>

#include "testing/sync_call_reactor.h"

namespace quenzil::testkit {

class SyncTestServer::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(CallEnvironment environment) : env_(environment) {}

  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    return new SyncCallReactor(context, env_);
  }

 private:
  CallEnvironment env_;
};

namespace {

// Whether `port` on `host` can be bound now. Asked before the RPC library
// binds it, which on a port in use prints its own long error on standard
// error before it fails.
bool port_is_free(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return true;  // the library decides
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // as the library binds
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

SyncTestServer::SyncTestServer(SyncTestServerOptions options)
    : options_(std::move(options)),
      model_(options_.clock != nullptr ? *options_.clock : system_clock_),
      bearer_(options_.token) {}

base::Result<std::unique_ptr<SyncTestServer>> SyncTestServer::start(
    SyncTestServerOptions options) {
  const bool tls = !options.tls_cert_pem.empty() || !options.tls_key_pem.empty();
  if (tls && (options.tls_cert_pem.empty() || options.tls_key_pem.empty())) {
    return base::fail("the test server needs both a TLS certificate and its key");
  }
  if (tls && !options.listen) return base::fail("a test server without a port of its own cannot speak TLS");
  std::unique_ptr<SyncTestServer> server(new SyncTestServer(std::move(options)));
  const SyncTestServerOptions& opts = server->options_;
  server->service_ = std::make_unique<Service>(CallEnvironment{
      server->model_, server->requests_, server->faults_, server->bearer_, opts.chunk_size});

  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({opts.tls_key_pem, opts.tls_cert_pem});
    credentials = grpc::SslServerCredentials(ssl);
  }
  if (opts.listen && opts.port != 0 && !port_is_free(opts.host, opts.port)) {
    return base::fail("failed to listen on " + opts.host + ":" + std::to_string(opts.port) +
                      ": Address already in use");
  }
  grpc::ServerBuilder builder;
  // The library binds with SO_REUSEPORT by default, so a second server on a
  // port in use would start and take half of the first one's calls: refuse
  // the port instead, as the HTTP side does.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  if (opts.listen) {
    builder.AddListeningPort(opts.host + ":" + std::to_string(opts.port), credentials, &server->port_);
  }
  builder.RegisterCallbackGenericService(server->service_.get());
  // Tests send and receive messages of any size; the client enforces its own limits.
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(-1);
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || (opts.listen && server->port_ == 0)) {
    return base::fail("failed to start the test server on " + opts.host + ":" +
                      std::to_string(opts.port));
  }
  return server;
}

SyncTestServer::~SyncTestServer() { stop(); }

std::string SyncTestServer::address() const {
  return options_.host + ":" + std::to_string(port_);
}

std::string SyncTestServer::url() const {
  const bool tls = !options_.tls_cert_pem.empty();
  return std::string(tls ? "https://" : "http://") + address();
}

void SyncTestServer::adopt_connection(int fd) {
  if (stopped_ || !server_ || options_.listen) {
    ::close(fd);
    return;
  }
  // As the library sets up the connections it accepts itself: each answer
  // goes out at once, not held back for the client's delayed
  // acknowledgement (which stalls back-to-back calls by 40 ms).
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  grpc::AddInsecureChannelFromFd(server_.get(), fd);
}

void SyncTestServer::stop() {
  if (stopped_ || !server_) return;
  stopped_ = true;
  // Calls still in flight (a scripted delay, a client that stopped reading)
  // are cancelled rather than waited for.
  server_->Shutdown(std::chrono::system_clock::now());
}

}  // namespace quenzil::testkit
