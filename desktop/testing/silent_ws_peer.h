// A WebSocket server on loopback that stops talking: it never accepts the
// TCP connection, or accepts it and says nothing, or answers the upgrade and
// then neither reads nor writes (so the client's pings go unanswered). The
// WebSocket client's tests use it for the limits on opening and reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

class SilentWsPeer {
 public:
  enum class Silence : uint8_t {
    // Listens with a full backlog: a connection attempt is never completed.
    kNeverAccepts,
    // Accepts the connection, then reads and writes nothing.
    kFromTheStart,
    // Answers the upgrade with status 101 and the offered subprotocol, then
    // reads and writes nothing.
    kAfterTheHandshake,
  };

  explicit SilentWsPeer(Silence silence);
  ~SilentWsPeer();
  SilentWsPeer(const SilentWsPeer&) = delete;
  SilentWsPeer& operator=(const SilentWsPeer&) = delete;

  uint16_t port() const;
  // "<scheme>://127.0.0.1:PORT/api/ws".
  std::string url(std::string_view scheme = "ws") const;

  // Upgrades answered, ever.
  size_t answered() const;
  bool wait_for_answered(size_t n, std::chrono::milliseconds timeout) const;
  // When the answer to upgrade `index` (from 0) began to go out: the client
  // cannot have seen the connection open before.
  std::chrono::steady_clock::time_point answered_at(size_t index) const;

  // What the client sent on answered connection `index` after the handshake,
  // once the client has ended the connection; none if it is still open
  // after `timeout`.
  std::optional<std::string> sent_after_handshake(size_t index, std::chrono::milliseconds timeout);

  // Breaks the silence on answered connection `index` the way a careless
  // server ends one: sends a close frame and, once the client has answered
  // it, resets the connection instead of closing it. Returns at once.
  void close_then_reset(size_t index);

 private:
  class Connection;
  void accept_next();
  void upgraded(std::shared_ptr<Connection> connection);

  const Silence silence_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  // For kNeverAccepts: the one connection the backlog holds.
  boost::asio::ip::tcp::socket filler_{context_};
  std::vector<std::shared_ptr<Connection>> held_;  // only on the peer's thread
  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<std::shared_ptr<Connection>> answered_ GUARDED_BY(mutex_);
  std::thread thread_;  // last: runs until the destructor stops the context
};

}  // namespace quenzil::testkit
