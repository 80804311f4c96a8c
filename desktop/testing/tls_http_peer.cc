/*
 * Runs a one-thread HTTPS server on a loopback port the kernel picks, for tests of a client over
 * TLS. Io owns everything the asynchronous work touches: the TLS context with the run's chain and
 * key, the fixed answer, the request log, the I/O context and the acceptor. The constructor chains
 * accepts; each accept starts a Session that handshakes, reads one request, logs it, writes the
 * fixed answer and shuts TLS down. The destructor stops the context and joins the thread.
 */
#include "testing/tls_http_peer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <thread>
#include <utility>

#include "testing/http_request_record.h"

namespace quenzil::testkit {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct TlsHttpPeer::Io {
  // Binding to port 0 lets the kernel choose a free port; port() reads the chosen one back from
  // the acceptor.
  Io(const TestCertificates& certificates, HttpAnswer fixed) : tls(ssl::context::tls_server), answer(std::move(fixed)) {
    tls.use_certificate_chain(asio::buffer(certificates.full_chain_pem()));
    tls.use_private_key(asio::buffer(certificates.leaf_key_pem), ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
  }

  // Declared before the I/O context: the sessions its destruction ends
  // still refer to these.
  ssl::context tls;
  const HttpAnswer answer;
  HttpRequestLog log;
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;
};

namespace {

// One connection: the handshake, one request, the fixed answer, the end.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ssl::context& tls, const HttpAnswer& answer, HttpRequestLog& log)
      : stream_(std::move(socket), tls), answer_(answer), log_(log) {}

  void start() {
    // Each handler captures `self`, so the Session lives while one of its operations is pending
    // and is freed after the last one. A failed handshake or read simply lets it go.
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      http::async_read(self->stream_, self->buffer_, self->request_,
                       [self](beast::error_code read_error, size_t) { self->on_read(read_error); });
    });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) return;
    log_.record(record_of(request_));
    // The reply copies the request's HTTP version. keep_alive(false) ends the connection after one
    // exchange, and prepare_payload sets Content-Length for the body.
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(answer_.status));
    for (const auto& [name, value] : answer_.headers) response_.insert(name, value);
    response_.body() = answer_.body;
    response_.keep_alive(false);
    response_.prepare_payload();
    // Write errors are ignored; the TLS shutdown follows either way.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, size_t) {
      self->stream_.async_shutdown([self](beast::error_code) {});
    });
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  const HttpAnswer& answer_;
  HttpRequestLog& log_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

// Io lives on the heap, so its address stays fixed for the &io captures of the accept handlers and
// the thread.
TlsHttpPeer::TlsHttpPeer(const TestCertificates& certificates, HttpAnswer answer)
    : io_(std::make_unique<Io>(certificates, std::move(answer))) {
  Io& io = *io_;
  struct Acceptor {
    static void next(Io& io) {
      io.acceptor.async_accept([&io](beast::error_code ec, tcp::socket socket) {
        if (ec) return;  // the acceptor closed: the peer is stopping
        std::make_shared<Session>(std::move(socket), io.tls, io.answer, io.log)->start();
        // Re-arms the accept after each connection, so the peer serves any number of them one
        // request each.
        next(io);
      });
    }
  };
  Acceptor::next(io);
  io.thread = std::thread([&io] { io.context.run(); });
}

TlsHttpPeer::~TlsHttpPeer() {
  // stop() makes run() return so that join() can finish; sessions still pending are released when
  // Io is destroyed.
  io_->context.stop();
  io_->thread.join();
}

uint16_t TlsHttpPeer::port() const { return io_->acceptor.local_endpoint().port(); }

std::string TlsHttpPeer::url() const { return "https://127.0.0.1:" + std::to_string(port()); }

HttpRequestLog& TlsHttpPeer::requests() { return io_->log; }

}  // namespace quenzil::testkit
