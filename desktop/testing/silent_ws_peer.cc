/*
 * Runs a loopback TCP acceptor on its own io_context thread. By Silence mode it fills the backlog
 * and never accepts, or accepts and keeps connections idle in held_, or answers the WebSocket
 * upgrade and files the connection in answered_. Methods called from tests copy a shared_ptr out
 * of answered_ under mutex_ and post their work to context_, so sockets are touched only on that
 * thread. Finished upgrades reach callers through changed_, and posted reads return their result
 * through a promise.
 */
#include "testing/silent_ws_peer.h"

#include <array>
#include <future>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One accepted connection, held open until the peer goes.
class SilentWsPeer::Connection {
 public:
  explicit Connection(tcp::socket socket) : ws_(beast::tcp_stream(std::move(socket))) {}

  // Answers the upgrade, echoing the offered subprotocol, and calls `done`
  // once the answer is out.
  template <typename Done>
  void answer_upgrade(Done done) {
    // The request is read here instead of by async_accept, so the offered subprotocol is known
    // before the response decorator is set.
    http::async_read(ws_.next_layer(), buffer_, request_, [this, done](beast::error_code ec, size_t) mutable {
                       if (ec) return;
                       const std::string offered(request_[http::field::sec_websocket_protocol]);
                       ws_.set_option(websocket::stream_base::decorator([offered](websocket::response_type& response) {
                         response.set(http::field::sec_websocket_protocol, offered);
                       }));
                       // Taken before async_accept writes the 101, so this time is never later
                       // than the moment the client sees the connection open.
                       answered_at_ = std::chrono::steady_clock::now();
                       ws_.async_accept(request_, [done](beast::error_code accept_error) mutable {
                         if (!accept_error) done();
                       });
                     });
  }

  std::chrono::steady_clock::time_point answered_at() const { return answered_at_; }

  // A close frame of normal closure (1000), then, once the client's close
  // frame is in, a reset (linger 0) in place of the closing handshake's end.
  void close_then_reset(std::shared_ptr<Connection> self) {
    static constexpr unsigned char kCloseFrame[] = {0x88, 0x02, 0x03, 0xE8};
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // Written on the raw socket under the WebSocket stream, so the stream runs no closing
    // handshake of its own and the reset below can take its place.
    asio::async_write(socket, asio::buffer(kCloseFrame), [this, self](beast::error_code ec, size_t) {
      if (!ec) await_client_close(self);
    });
  }

 private:
  void await_client_close(std::shared_ptr<Connection> self) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.async_read_some(asio::buffer(incoming_), [this, self](beast::error_code ec, size_t got) {
      if (ec) return;
      received_.append(incoming_.data(), got);
      // The client's frame: opcode 8, masked, so at least six bytes.
      if (received_.size() < 6 || static_cast<unsigned char>(received_[0]) != 0x88) {
        // Not enough has arrived yet, so the read is armed again. Each handler holds `self`, which
        // keeps the Connection alive between reads.
        return await_client_close(self);
      }
      auto& raw = beast::get_lowest_layer(ws_).socket();
      beast::error_code ignored;
      // Linger on with a zero timeout makes close send a reset instead of an orderly TCP close.
      raw.set_option(asio::socket_base::linger(true, 0), ignored);
      raw.close(ignored);
    });
  }

 public:

  // Reads the raw bytes that arrive from now until the client ends the
  // connection.
  void read_to_end(std::shared_ptr<std::promise<std::string>> result) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    asio::async_read(socket, asio::dynamic_buffer(received_),
                     [this, result](beast::error_code ec, size_t) {
                       // Any other error leaves the promise unset, so sent_after_handshake reports
                       // a timeout. Bytes already in received_ are part of the value.
                       if (ec == asio::error::eof || ec == asio::error::connection_reset) result->set_value(received_);
                     });
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::string received_;
  std::array<char, 256> incoming_{};
  std::chrono::steady_clock::time_point answered_at_;
};

SilentWsPeer::SilentWsPeer(Silence silence) : silence_(silence) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  if (silence_ == Silence::kNeverAccepts) {
    // A backlog of 0 holds one finished connection; the kernel drops the
    // opening packets of every later attempt while it waits there.
    acceptor_.listen(0);
    // This connect is synchronous and runs before the thread starts, so the backlog is already
    // full when the constructor returns. No async_accept is ever started in this mode.
    filler_.connect(acceptor_.local_endpoint());
  } else {
    acceptor_.listen();
    accept_next();
  }
  // Started last, after every member its handlers touch exists. In kNeverAccepts no handler is
  // pending, so run returns at once.
  thread_ = std::thread([this] { context_.run(); });
}

SilentWsPeer::~SilentWsPeer() {
  // Stopping keeps handlers from running any further, so after the join no handler touches the
  // members destroyed next.
  context_.stop();
  thread_.join();
}

uint16_t SilentWsPeer::port() const { return acceptor_.local_endpoint().port(); }

std::string SilentWsPeer::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + "/api/ws";
}

size_t SilentWsPeer::answered() const {
  rt::MutexLock lock(mutex_);
  return answered_.size();
}

bool SilentWsPeer::wait_for_answered(size_t n, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return answered_.size() >= n; });
}

std::chrono::steady_clock::time_point SilentWsPeer::answered_at(size_t index) const {
  rt::MutexLock lock(mutex_);
  return answered_.at(index)->answered_at();
}

std::optional<std::string> SilentWsPeer::sent_after_handshake(size_t index, std::chrono::milliseconds timeout) {
  std::shared_ptr<Connection> connection;
  {
    rt::MutexLock lock(mutex_);
    connection = answered_.at(index);
  }
  // Shared so the read handler can still set it after a caller that timed out has returned.
  auto result = std::make_shared<std::promise<std::string>>();
  auto sent = result->get_future();
  // Posted so the connection's socket is touched only on the peer's thread.
  asio::post(context_, [connection, result] { connection->read_to_end(result); });
  if (sent.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return sent.get();
}

void SilentWsPeer::close_then_reset(size_t index) {
  std::shared_ptr<Connection> connection;
  {
    rt::MutexLock lock(mutex_);
    connection = answered_.at(index);
  }
  asio::post(context_, [connection] { connection->close_then_reset(connection); });
}

void SilentWsPeer::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto connection = std::make_shared<Connection>(std::move(socket));
    // held_ keeps every accepted connection open for the peer's lifetime. In kFromTheStart nothing
    // else is done with it.
    held_.push_back(connection);
    if (silence_ == Silence::kAfterTheHandshake) {
      connection->answer_upgrade([this, connection] { upgraded(connection); });
    }
    // Armed again after each accept; an accept error ends the chain.
    accept_next();
  });
}

void SilentWsPeer::upgraded(std::shared_ptr<Connection> connection) {
  {
    rt::MutexLock lock(mutex_);
    answered_.push_back(std::move(connection));
  }
  changed_.notify_all();
}

}  // namespace quenzil::testkit
