// The sync test server: an in-memory sync.v1.SyncService on 127.0.0.1 for
// tests (port 0 picks a free port) and for the standalone
// quenzil-test-server. Tests seed and inspect its drive through model(),
// script misbehaviour through faults() and read what clients sent through
// requests(). It listens on a port of its own, or takes the connections
// that the HTTP test server sorts out of its own port (one_port_servers.h).
#pragma once

#include <grpcpp/server.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "testing/bearer_check.h"
#include "testing/drive_model.h"
#include "testing/fault_script.h"
#include "testing/request_log.h"

namespace quenzil::testkit {

struct SyncTestServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // False: no port of its own; its calls come on the connections handed to
  // adopt_connection (plain HTTP/2 only, so not with TLS).
  bool listen = true;
  // The bearer token calls must carry; none: any non-empty bearer token.
  std::optional<std::string> token = "test-token";
  // PEM texts; both set: the server speaks TLS.
  std::string tls_cert_pem;
  std::string tls_key_pem;
  // Largest content piece in one DownloadRevision / ReadRange message.
  std::size_t chunk_size = 64 * 1024;
  // Times of changes and read sessions; null: the system clock. Must outlive the server.
  const base::Clock* clock = nullptr;
};

class SyncTestServer {
 public:
  static base::Result<std::unique_ptr<SyncTestServer>> start(SyncTestServerOptions options);
  ~SyncTestServer();
  SyncTestServer(const SyncTestServer&) = delete;
  SyncTestServer& operator=(const SyncTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or "https://..." with TLS.
  std::string url() const;
  // "127.0.0.1:PORT", the form grpc::CreateChannel takes.
  std::string address() const;

  DriveModel& model() { return model_; }
  FaultScript& faults() { return faults_; }
  RequestLog& requests() { return requests_; }
  std::optional<std::string> token() const { return bearer_.token(); }
  void set_token(std::optional<std::string> token) { bearer_.set_token(std::move(token)); }

  // Serves gRPC on `fd`, a connected socket whose client has sent nothing
  // that was read yet; the server owns it from now on. Only for a server
  // made with `listen` false; must not overlap stop() (stop the listener
  // that hands connections over first).
  void adopt_connection(int fd);
  // The port of the listener that hands this server its connections:
  // port(), url() and address() name it from now on.
  void set_shared_port(int port) { port_ = port; }

  // Ends every call in flight and stops listening; the destructor does it too.
  void stop();

 private:
  class Service;
  explicit SyncTestServer(SyncTestServerOptions options);

  SyncTestServerOptions options_;
  base::SystemClock system_clock_;
  DriveModel model_;
  FaultScript faults_;
  RequestLog requests_;
  BearerCheck bearer_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  bool stopped_ = false;
};

}  // namespace quenzil::testkit
