#include "testing/http_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "base/rt/mutex.h"
#include "testing/connection_preface.h"
#include "testing/http_request_record.h"

namespace quenzil::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The I/O context with its one thread, and the listening socket.
struct HttpTestServer::Io {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;
};

// One connection: reads requests one after the other and answers each by
// the script, a custom route or the account routes. Lives as long as an
// operation of its own is pending.
class HttpTestServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpTestServer& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {}

  void read_next() {
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) return close();
    RecordedHttpRequest recorded = record_of(request_);
    server_.requests_.record(recorded);
    recorded_ = std::move(recorded);

    scripted_ = server_.script_.take(recorded_.path());
    if (scripted_ && scripted_->delay.count() > 0) {
      timer_.expires_after(scripted_->delay);
      timer_.async_wait([self = shared_from_this()](beast::error_code wait_error) {
        if (!wait_error) self->respond();
      });
      return;
    }
    respond();
  }

  void respond() {
    if (scripted_) {
      switch (scripted_->action) {
        case ScriptedAnswer::Action::kNeverAnswer: return wait_for_client_to_leave();
        case ScriptedAnswer::Action::kClose: return close();
        case ScriptedAnswer::Action::kAnswer: break;
      }
      if (scripted_->raw) {
        raw_ = std::move(*scripted_->raw);
        asio::async_write(stream_, asio::buffer(raw_),
                          [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
        return;
      }
    }
    const bool scripted_answer = scripted_ && scripted_->status;
    if (!scripted_answer && recorded_.path() == kWsPath && beast::websocket::is_upgrade(request_)) {
      if (WsEndpoint::offer_allowed(recorded_, server_.account_.token())) {
        return server_.ws_.accept(std::move(stream_), std::move(request_));
      }
      ScriptedAnswer refusal;
      refusal.status = 401;
      refusal.body = R"({"error":"unauthorized"})";
      scripted_ = std::move(refusal);
    }
    if (scripted_ && scripted_->status && scripted_->trickle_every.count() > 0) return start_trickle();
    HttpAnswer answer = scripted_ && scripted_->status
                            ? HttpAnswer{*scripted_->status, scripted_->body, scripted_->headers}
                            : server_.dispatch(recorded_);
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(answer.status));
    bool typed = false;
    for (const auto& [name, value] : answer.headers) {
      response_.insert(name, value);
      typed = typed || ::strcasecmp(name.c_str(), "Content-Type") == 0;
    }
    if (!typed && !answer.body.empty()) response_.set(http::field::content_type, "application/json");
    response_.body() = std::move(answer.body);
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->response_.keep_alive()) return self->close();
      self->read_next();
    });
  }

  // The scripted status and headers at once, then the body a byte at a
  // time; the connection closes after the last one.
  void start_trickle() {
    std::string head = "HTTP/1.1 " + std::to_string(*scripted_->status) + " Trickling\r\n";
    for (const auto& [name, value] : scripted_->headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(scripted_->body.size()) + "\r\nConnection: close\r\n\r\n";
    raw_ = std::move(head);
    asio::async_write(stream_, asio::buffer(raw_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->trickle_byte(0);
    });
  }

  void trickle_byte(size_t at) {
    if (at == scripted_->body.size()) return close();
    timer_.expires_after(scripted_->trickle_every);
    timer_.async_wait([self = shared_from_this(), at](beast::error_code wait_error) {
      if (wait_error) return;
      asio::async_write(self->stream_, asio::buffer(self->scripted_->body.data() + at, 1),
                        [self, at](beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->trickle_byte(at + 1);
                        });
    });
  }

  // Reads and drops whatever comes until the client closes (or the server
  // stops), so the connection stays open without an answer.
  void wait_for_client_to_leave() {
    stream_.socket().async_read_some(asio::buffer(sink_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                       if (ec) return self->close();
                                       self->wait_for_client_to_leave();
                                     });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  HttpTestServer& server_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  RecordedHttpRequest recorded_;
  std::optional<ScriptedAnswer> scripted_;
  std::string raw_;
  std::array<char, 4096> sink_{};
};

// A new connection on a server that also takes gRPC: looks at its first
// bytes without reading them (MSG_PEEK) and hands it to the HTTP/1.1
// session or, when it opens with the HTTP/2 preface, to
// `http2_connections`. A peer that has sent only a piece of the preface is
// looked at again shortly, for at most a minute; one that leaves first is
// dropped.
class HttpTestServer::Sorter : public std::enable_shared_from_this<Sorter> {
 public:
  Sorter(HttpTestServer& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()),
        give_up_(std::chrono::steady_clock::now() + kSilenceLimit) {}

  void start() {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](beast::error_code ec) { self->on_readable(ec); });
  }

 private:
  static constexpr std::chrono::seconds kSilenceLimit{60};
  static constexpr std::chrono::milliseconds kPieceWait{2};

  void on_readable(beast::error_code ec) {
    if (ec) return;
    std::array<char, kHttp2PrefaceHead.size()> first{};
    const size_t seen = socket_.receive(asio::buffer(first), tcp::socket::message_peek, ec);
    if (ec || seen == 0) return;  // gone before saying anything
    switch (classify_connection(std::string_view(first.data(), seen))) {
      case ConnectionKind::kHttp1:
        std::make_shared<Session>(server_, std::move(socket_))->read_next();
        return;
      case ConnectionKind::kHttp2:
        return hand_over();
      case ConnectionKind::kUndecided:
        // The rest of the preface is on its way; the bytes already there
        // keep the socket readable, so wait by the clock instead.
        if (std::chrono::steady_clock::now() >= give_up_) return;
        timer_.expires_after(kPieceWait);
        timer_.async_wait([self = shared_from_this()](beast::error_code wait_error) {
          if (!wait_error) self->on_readable(wait_error);
        });
        return;
    }
  }

  void hand_over() {
    const int fd = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
    beast::error_code ignored;
    socket_.close(ignored);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    server_.options_.http2_connections(fd);
  }

  HttpTestServer& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::chrono::steady_clock::time_point give_up_;
};

class HttpTestServer::Listener {
 public:
  static void accept_next(HttpTestServer& server) {
    server.io_->acceptor.async_accept([&server](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // the acceptor closed: the server is stopping
      if (server.options_.http2_connections) {
        std::make_shared<Sorter>(server, std::move(socket))->start();
      } else {
        std::make_shared<Session>(server, std::move(socket))->read_next();
      }
      accept_next(server);
    });
  }
};

HttpTestServer::HttpTestServer(HttpTestServerOptions options)
    : options_(std::move(options)), account_(options_.account, options_.drive), io_(std::make_unique<Io>()) {}

base::Result<std::unique_ptr<HttpTestServer>> HttpTestServer::start(HttpTestServerOptions options) {
  std::unique_ptr<HttpTestServer> server(new HttpTestServer(std::move(options)));
  Io& io = *server->io_;
  beast::error_code ec;
  const auto address = asio::ip::make_address(server->options_.host, ec);
  if (ec) return base::fail("invalid listen address " + server->options_.host, base::Error(ec.message()));
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(server->options_.port));
  if (io.acceptor.open(endpoint.protocol(), ec); !ec) {
    io.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (io.acceptor.bind(endpoint, ec); !ec) io.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return base::fail("failed to listen on " + server->options_.host + ":" + std::to_string(server->options_.port),
                      base::Error(ec.message()));
  }
  server->port_ = io.acceptor.local_endpoint().port();
  Listener::accept_next(*server);
  io.thread = std::thread([&io] { io.context.run(); });
  return server;
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::url() const { return "http://" + options_.host + ":" + std::to_string(port_); }

void HttpTestServer::route(std::string path, HttpHandler handler) {
  rt::MutexLock lock(routes_mutex_);
  routes_.insert_or_assign(std::move(path), std::move(handler));
}

HttpAnswer HttpTestServer::dispatch(const RecordedHttpRequest& request) {
  HttpHandler handler;
  {
    rt::MutexLock lock(routes_mutex_);
    if (const auto it = routes_.find(request.path()); it != routes_.end()) handler = it->second;
  }
  if (handler) return handler(request);
  if (auto answer = account_.answer(request)) return std::move(*answer);
  return HttpAnswer{404, R"({"error":"not found"})", {}};
}

void HttpTestServer::stop() {
  if (!io_) return;
  io_->context.stop();
  if (io_->thread.joinable()) io_->thread.join();
  // Destroying the context destroys the handlers still waiting, and with
  // them the sessions: every connection, answered or held open, closes.
  io_.reset();
}

}  // namespace quenzil::testkit
