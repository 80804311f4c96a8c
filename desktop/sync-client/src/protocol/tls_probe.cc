/*
 * Repeats a TLS client handshake against a host and port so that a failed connect can be given a
 * precise reason. connect_tcp resolves the name and tries each address with a non-blocking socket.
 * wait_for polls each step against a single deadline, computed once, that bounds both the TCP
 * connect and the handshake. probe_tls_handshake builds an OpenSSL client that trusts only the
 * given PEM roots, offers h2 through ALPN and checks the host name or IP, then drives SSL_connect
 * until it finishes. Failures are reported as resolution, connect, timeout, certificate or
 * handshake errors, and OpenSSL's error queue is cleared around setup and failures so each message
 * comes from this probe.
 */
#include "sync-client/src/protocol/tls_probe.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace quenzil::protocol {
namespace {

using Clock = std::chrono::steady_clock;

// Deleters that let unique_ptr release the context and the connection with OpenSSL's own free
// functions.
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Owns one descriptor and closes it on destruction. A move leaves -1 in the source, so a socket
// returned from connect_tcp is closed exactly once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Clamps at 0 because poll treats a negative timeout as infinite. A deadline 1.5 s ahead gives
// 1500; one 20 ms past gives 0, so poll returns at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // An EINTR retries with the remaining time recomputed; any other poll error counts as not ready.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Tries the resolved addresses in order and returns the first that connects. Per-address errors
// overwrite last_error, so a final failure names the last one. A timeout returns at once, since
// the shared deadline has passed.
base::Result<Socket> connect_tcp(const std::string& host, uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return base::fail("failed to resolve " + host, base::Error(::gai_strerror(rc)));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  std::string last_error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Non-blocking so the connect can be bounded by the deadline.
    Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (socket.fd() < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      continue;
    }
    // Writable means the connect ended, either way; SO_ERROR tells which.
    if (!wait_for(socket.fd(), POLLOUT, deadline)) return base::fail("tcp connect timed out");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return socket;
    last_error = std::strerror(error);
  }
  return base::fail("tcp connect error", base::Error(last_error));
}

// Reads the oldest queued error. An empty queue means the call failed without an OpenSSL reason,
// which is reported as the peer closing.
std::string queued_openssl_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "connection closed by peer";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// in6_addr is large enough for either address family, so one buffer serves both parses.
bool is_ip_literal(const std::string& host) {
  in6_addr buffer;
  return ::inet_pton(AF_INET, host.c_str(), &buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// The verification results that mean the chain stops short of a trusted root.
bool is_unknown_issuer(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return true;
    default:
      return false;
  }
}

// OpenSSL's verify text becomes the cause. Unknown-issuer cases give "invalid peer certificate:
// UnknownIssuer", which is the form the hint matches.
base::Error certificate_error(long verify_result) {
  base::Error reason(X509_verify_cert_error_string(verify_result));
  if (is_unknown_issuer(verify_result)) {
    return base::Error(fmt::format("invalid peer certificate: {}", kUnknownIssuer), std::move(reason));
  }
  return base::Error("invalid peer certificate", std::move(reason));
}

// Trust exactly `roots_pem`, as the channel does.
base::Status load_roots(SSL_CTX* ctx, const std::string& roots_pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(roots_pem.data(), static_cast<int>(roots_pem.size())), BIO_free);
  if (!bio) return base::fail("cannot read trusted roots", base::Error(queued_openssl_error_text()));
  // Reading stops at the first block that does not parse and leaves an error queued. The queue is
  // cleared afterwards so it cannot colour later messages. Empty roots leave nothing trusted, and
  // verification then fails in the handshake.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);  // a duplicate root is no failure
    X509_free(certificate);
  }
  ERR_clear_error();
  return {};
}

}  // namespace

base::Status probe_tls_handshake(const std::string& host, uint16_t port,
                                 const std::string& roots_pem,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // "[::1]" becomes "::1". The size check keeps "[]" unchanged.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string name = bracketed ? host.substr(1, host.size() - 2) : host;
  QZ_TRY(const Socket socket, connect_tcp(name, port, deadline));

  ERR_clear_error();
  const std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::fail("tls setup failed", base::Error(queued_openssl_error_text()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // With no callback, a failed verification aborts the handshake and the result stays readable for
  // the check after SSL_connect.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  QZ_TRY_VOID(load_roots(ctx.get(), roots_pem));
  // ALPN wire format is a length byte followed by the name, so only h2 is offered.
  static constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx.get(), kAlpnH2, sizeof kAlpnH2);

  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return base::fail("tls setup failed", base::Error(queued_openssl_error_text()));
  SSL_set_fd(ssl.get(), socket.fd());
  // An IP literal is checked against the certificate's IP entries and sent without SNI. A name
  // gets both SNI and host-name verification.
  if (is_ip_literal(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
    SSL_set1_host(ssl.get(), name.c_str());
  }

  for (;;) {
    const int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    const int reason = SSL_get_error(ssl.get(), rc);
    // On the non-blocking socket, SSL_connect asks to read or write. The loop waits for that
    // direction and retries until the deadline.
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(socket.fd(), reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        return base::fail("tls handshake timed out");
      }
      continue;
    }
    // Checked before the generic text because a rejected certificate is the more specific reason.
    if (const long verify = SSL_get_verify_result(ssl.get()); verify != X509_V_OK) {
      ERR_clear_error();
      return std::unexpected(certificate_error(verify));
    }
    // SYSCALL with an empty queue means the socket failed or hit end of file with no OpenSSL
    // error.
    const std::string text = reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                 ? std::string("connection closed during handshake")
                                 : queued_openssl_error_text();
    ERR_clear_error();
    return base::fail("tls handshake failed", base::Error(text));
  }
  // Sends close_notify. Locals are destroyed in reverse order, so the SSL object and context go
  // before the socket closes.
  SSL_shutdown(ssl.get());
  return {};
}

}  // namespace quenzil::protocol
