// The sync test server: an in-memory sync.v1.SyncService on 127.0.0.1 for
// tests (port 0 picks a free port) and for the standalone
// quenzil-test-server. Tests seed and inspect its drive through model(),
// script misbehaviour through faults() and read what clients sent through
// requests().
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
