#include "app/src/ws_bridge/ws_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quenzil::app {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How long our own close handshake may take before the socket is simply
// dropped: a server that never answers must not hold the bridge.
constexpr auto kCloseTimeout = std::chrono::seconds(5);

base::Error step_error(std::string_view step, const beast::error_code& ec) {
  return base::Error(std::string(step), base::Error(ec.message()));
}

base::Error timeout_error(std::string_view step, std::chrono::milliseconds limit) {
  return base::Error(std::string(step), base::Error("timed out after " + std::to_string(limit.count()) + " ms"));
}

// The step's error: the limit it ran into, or what the socket reported.
base::Error open_step_error(std::string_view step, const beast::error_code& ec, std::chrono::milliseconds limit) {
  return ec == beast::error::timeout ? timeout_error(step, limit) : step_error(step, ec);
}

// The I/O of one connection, run on the calling thread: each step starts one
// asynchronous operation and runs the context until it completes. A cancelled
// stop token stops the context, which ends the step at once.
class Runner {
 public:
  explicit Runner(const rt::CancelToken& stop)
      : stop_(stop), registration_(stop, [this] { context_.stop(); }) {}

  asio::io_context& context() { return context_; }

  // Runs the operation that `start(handler)` begins; its error code, or
  // operation_aborted when the stop token ended it. Runs handlers only until
  // the operation's own has run: the WebSocket's idle timer stays armed
  // between reads, so the context never runs out of work by itself.
  template <typename Start>
  beast::error_code run(Start&& start) {
    std::optional<beast::error_code> result;
    context_.restart();
    std::forward<Start>(start)([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A cancel before restart() is seen here; one after it stops run_one().
    while (!result && !stop_.is_cancelled() && context_.run_one() > 0) {
    }
    if (!result || stop_.is_cancelled()) return asio::error::operation_aborted;
    return *result;
  }

  bool stopped() const { return stop_.is_cancelled(); }

 private:
  asio::io_context context_;
  rt::CancelToken stop_;
  rt::CancelRegistration registration_;
};

// Sets up certificate checks and the server name on a fresh TLS stream.
base::Status prepare_tls(beast::ssl_stream<beast::tcp_stream>& stream, const WsAddress& address) {
  SSL* handle = stream.native_handle();
  beast::error_code ec;
  asio::ip::make_address(address.host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), address.host.c_str()) != 1) {
      return base::fail("failed to set the expected server address for " + address.host);
    }
  } else {
    // The name goes out as SNI and is what the certificate must name.
    if (SSL_set_tlsext_host_name(handle, address.host.c_str()) != 1 ||
        SSL_set1_host(handle, address.host.c_str()) != 1) {
      return base::fail("failed to set the expected server name " + address.host);
    }
  }
  ec = {};
  stream.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(step_error("failed to require certificate verification", ec));
  return {};
}

base::Result<ssl::context> make_tls_context(const WsTlsOptions& tls) {
  ssl::context context(ssl::context::tls_client);
  beast::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return std::unexpected(step_error("failed to load the system's root certificates", ec));
  if (!tls.extra_root_pem.empty()) {
    context.add_certificate_authority(asio::buffer(tls.extra_root_pem), ec);
    if (ec) return std::unexpected(step_error("failed to load the extra root certificates", ec));
  }
  context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(step_error("failed to require certificate verification", ec));
  return context;
}

template <typename Socket>
class BeastConnection final : public WsConnection {
 public:
  // `tls_context` is null for plain connections.
  BeastConnection(std::unique_ptr<ssl::context> tls_context, const WsTimeouts& timeouts, WsPingObserver on_ping,
                  const rt::CancelToken& stop)
      : tls_context_(std::move(tls_context)), timeouts_(timeouts), on_ping_(std::move(on_ping)), runner_(stop) {
    if constexpr (std::is_same_v<Socket, TlsSocket>) {
      socket_.emplace(runner_.context(), *tls_context_);
    } else {
      socket_.emplace(runner_.context());
    }
  }

  base::Status open(const WsAddress& address, std::string_view subprotocol) {
    tcp::resolver resolver(runner_.context());
    tcp::resolver::results_type endpoints;
    beast::error_code ec = runner_.run([&](auto handler) {
      resolver.async_resolve(address.host, std::to_string(address.port),
                             [&endpoints, handler](beast::error_code e, tcp::resolver::results_type r) mutable {
                               endpoints = std::move(r);
                               handler(e);
                             });
    });
    if (runner_.stopped()) return std::unexpected(cancel_error("resolving " + address.host));
    if (ec) return std::unexpected(step_error("failed to resolve " + address.host, ec));

    // One deadline for the whole opening. The TCP stream enforces it while
    // connecting and during the TLS handshake; from the WebSocket handshake
    // on, the WebSocket layer keeps its own timer and the stream's must be off.
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.open;
    auto& tcp_stream = beast::get_lowest_layer(*socket_);
    tcp_stream.expires_at(deadline);
    ec = runner_.run([&](auto handler) { tcp_stream.async_connect(endpoints, handler); });
    if (runner_.stopped()) return std::unexpected(cancel_error("connecting"));
    if (ec) {
      return std::unexpected(open_step_error(
          "failed to connect to " + address.host + ":" + std::to_string(address.port), ec, timeouts_.open));
    }

    if constexpr (std::is_same_v<Socket, TlsSocket>) {
      QZ_TRY_VOID(prepare_tls(socket_->next_layer(), address));
      ec = runner_.run([&](auto handler) { socket_->next_layer().async_handshake(ssl::stream_base::client, handler); });
      if (runner_.stopped()) return std::unexpected(cancel_error("the TLS handshake"));
      if (ec) return std::unexpected(open_step_error("TLS handshake with " + address.host + " failed", ec, timeouts_.open));
    }
    tcp_stream.expires_never();

    websocket::stream_base::timeout limits;
    limits.handshake_timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()),
                                        std::chrono::milliseconds(1));
    limits.idle_timeout = timeouts_.idle;
    limits.keep_alive_pings = true;
    socket_->set_option(limits);

    const std::string offered(subprotocol);
    socket_->set_option(websocket::stream_base::decorator([offered](websocket::request_type& request) {
      request.set(http::field::sec_websocket_protocol, offered);
    }));
    websocket::response_type response;
    ec = runner_.run([&](auto handler) {
      socket_->async_handshake(response, address.host_header, address.target, handler);
    });
    if (runner_.stopped()) return std::unexpected(cancel_error("the WebSocket handshake"));
    if (ec == websocket::error::upgrade_declined) {
      return base::fail("WebSocket handshake refused with HTTP status " +
                        std::to_string(response.result_int()));
    }
    if (ec) return std::unexpected(open_step_error("WebSocket handshake failed", ec, timeouts_.open));
    const auto answered = response.find(http::field::sec_websocket_protocol);
    if (answered == response.end()) {
      return base::fail("WebSocket handshake failed: the server answered without a subprotocol");
    }
    if (answered->value() != offered) {
      return base::fail("WebSocket handshake failed: the server answered another subprotocol");
    }
    socket_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) close_received_ = true;
      if (kind == websocket::frame_type::ping && on_ping_) on_ping_(payload.size());
    });
    return {};
  }

  base::Result<WsMessage> read() override {
    beast::flat_buffer buffer;
    const beast::error_code ec = runner_.run([&](auto handler) { socket_->async_read(buffer, handler); });
    if (runner_.stopped()) return std::unexpected(cancel_error("reading"));
    // A close frame ends the connection cleanly, however the teardown after
    // it goes (a server that drops the socket instead of closing its side).
    if (ec == websocket::error::closed || (ec && close_received_)) return WsMessage{WsMessage::Kind::kClose, {}};
    if (ec == asio::error::eof || ec == http::error::end_of_stream) return WsMessage{WsMessage::Kind::kEnd, {}};
    if (ec == beast::error::timeout) {
      return base::fail("WebSocket read failed: the server was silent for " + std::to_string(timeouts_.idle.count()) +
                        " ms and did not answer a ping");
    }
    if (ec) return std::unexpected(step_error("WebSocket read failed", ec));
    return WsMessage{socket_->got_text() ? WsMessage::Kind::kText : WsMessage::Kind::kBinary,
                     beast::buffers_to_string(buffer.data())};
  }

  void close() override {
    if (runner_.stopped() || !socket_->is_open()) return;
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = kCloseTimeout;
    socket_->set_option(timeouts);
    runner_.run([&](auto handler) { socket_->async_close(websocket::close_code::normal, handler); });
  }

 private:
  base::Error cancel_error(std::string_view what) const { return base::Error(std::string(what) + " was cancelled"); }

  std::unique_ptr<ssl::context> tls_context_;
  const WsTimeouts timeouts_;
  WsPingObserver on_ping_;
  bool close_received_ = false;  // set on the reading thread by the control callback
  Runner runner_;
  // Declared after the runner: destroyed first, while its context still lives.
  std::optional<Socket> socket_;
};

}  // namespace

base::Result<std::unique_ptr<WsConnection>> open_ws_connection(const WsAddress& address,
                                                               std::string_view subprotocol,
                                                               const WsTlsOptions& tls,
                                                               const WsTimeouts& timeouts,
                                                               WsPingObserver on_ping,
                                                               const rt::CancelToken& stop) {
  try {
    if (address.secure) {
      QZ_TRY(auto context, make_tls_context(tls));
      auto connection = std::make_unique<BeastConnection<TlsSocket>>(
          std::make_unique<ssl::context>(std::move(context)), timeouts, std::move(on_ping), stop);
      QZ_TRY_VOID(connection->open(address, subprotocol));
      return connection;
    }
    auto connection = std::make_unique<BeastConnection<PlainSocket>>(nullptr, timeouts, std::move(on_ping), stop);
    QZ_TRY_VOID(connection->open(address, subprotocol));
    return connection;
  } catch (const std::exception& e) {
    // Beast and Asio throw only for exhausted resources; keep it a value.
    return base::fail("WebSocket connection failed", base::Error(e.what()));
  }
}

}  // namespace quenzil::app
