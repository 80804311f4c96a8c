// The WebSocket side of the HTTP test server: the live-event endpoint
// "/api/ws". It takes an upgrade only with the subprotocol "bearer.<token>"
// (the account's token, or any token when the account has none), then plays
// a script per connection: the subprotocol answer (echoed, left out or
// another value), frames sent at once after the handshake (text, binary,
// ping, close, or a drop of the connection without a close), and afterwards
// whatever tests push. It reads all the while, so it answers the client's
// pings (and counts them). The handshake requests themselves are in the
// server's request log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/rt/mutex.h"
#include "testing/http_request_log.h"

namespace quenzil::testkit {

inline constexpr std::string_view kWsPath = "/api/ws";

struct WsFrame {
  enum class Kind : uint8_t { kText, kBinary, kPing, kClose, kDrop };
  Kind kind = Kind::kText;
  std::string payload;

  static WsFrame text(std::string payload) { return {Kind::kText, std::move(payload)}; }
  static WsFrame binary(std::string payload) { return {Kind::kBinary, std::move(payload)}; }
  static WsFrame ping(std::string payload) { return {Kind::kPing, std::move(payload)}; }
  // A close frame (normal closure); the connection ends once the client answers.
  static WsFrame close() { return {Kind::kClose, {}}; }
  // Closes the TCP connection without a close frame.
  static WsFrame drop() { return {Kind::kDrop, {}}; }
};

struct WsConnectionScript {
  enum class Protocol : uint8_t {
    kEcho,   // answers the offered subprotocol
    kOmit,   // answers without a subprotocol header
    kOther,  // answers "bearer.someone-else"
  };
  Protocol protocol = Protocol::kEcho;
  std::vector<WsFrame> frames;  // sent in order right after the handshake

  static WsConnectionScript sending(std::vector<WsFrame> frames) { return {Protocol::kEcho, std::move(frames)}; }
  static WsConnectionScript answering(Protocol protocol) { return {protocol, {}}; }
};

class WsEndpoint {
 public:
  WsEndpoint();
  ~WsEndpoint();
  WsEndpoint(const WsEndpoint&) = delete;
  WsEndpoint& operator=(const WsEndpoint&) = delete;

  // The next connection follows `script` (scripts serve connections in the
  // order added); connections beyond them follow the default script.
  void script_next(WsConnectionScript script);
  // What unscripted connections do; at first: echo, no frames.
  void set_default_script(WsConnectionScript script);
  // Sends `frame` on every connection open now.
  void push(WsFrame frame);

  // Connections whose handshake was answered, ever.
  size_t accepted() const;
  // Connections open now.
  size_t open() const;
  // Connections the client ended with a close frame, ever.
  size_t closed_by_client() const;
  // Pings received from clients (and answered), ever.
  size_t pings_received() const;
  // Waits until `accepted() >= n` / `open() == n` / `closed_by_client() >= n`
  // / `pings_received() >= n`.
  bool wait_for_accepted(size_t n, std::chrono::milliseconds timeout) const;
  bool wait_for_open(size_t n, std::chrono::milliseconds timeout) const;
  bool wait_for_closed_by_client(size_t n, std::chrono::milliseconds timeout) const;
  bool wait_for_pings_received(size_t n, std::chrono::milliseconds timeout) const;

  // Used by the HTTP server for an upgrade request to kWsPath: whether the
  // offered subprotocol carries the right token.
  static bool offer_allowed(const RecordedHttpRequest& request, const std::optional<std::string>& token);
  // Takes over the connection and answers the upgrade.
  void accept(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request);

  class Session;

 private:
  friend class Session;
  void opened(const std::shared_ptr<Session>& session);
  void ended(const Session* session, bool by_client);
  void pinged();
  template <typename Ready>
  bool wait(std::chrono::milliseconds timeout, Ready ready) const;

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::deque<WsConnectionScript> scripts_ GUARDED_BY(mutex_);
  WsConnectionScript default_script_ GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<Session>> open_ GUARDED_BY(mutex_);
  size_t accepted_ GUARDED_BY(mutex_) = 0;
  size_t closed_by_client_ GUARDED_BY(mutex_) = 0;
  size_t pings_received_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quenzil::testkit
