// A loopback HTTPS peer for tests of what the client does over TLS: it
// serves the certificates made for the run (test_certificates.h) on
// 127.0.0.1 and answers every request with one fixed answer (a redirect to
// plain http, say), recording each request it read. Its one thread stops
// with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/account_api.h"
#include "testing/http_request_log.h"
#include "testing/test_certificates.h"

namespace quenzil::testkit {

class TlsHttpPeer {
 public:
  TlsHttpPeer(const TestCertificates& certificates, HttpAnswer answer);
  ~TlsHttpPeer();
  TlsHttpPeer(const TlsHttpPeer&) = delete;
  TlsHttpPeer& operator=(const TlsHttpPeer&) = delete;

  uint16_t port() const;
  // "https://127.0.0.1:PORT".
  std::string url() const;
  HttpRequestLog& requests();

 private:
  struct Io;
  std::unique_ptr<Io> io_;
};

}  // namespace quenzil::testkit
