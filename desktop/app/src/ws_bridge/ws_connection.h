// One client WebSocket connection (RFC 6455) over TCP or TLS, on Boost.Beast:
// connects, runs the opening handshake offering exactly one subprotocol and
// insisting on getting it back, then hands out the server's messages one at
// a time. The server-event bridge is its only user. Every blocking step ends
// early when the caller's stop token is cancelled, and none lasts forever: a
// server that goes silent while opening, or a connection that dies without a
// reset (a laptop asleep, a network changed), ends in an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/ws_bridge/ws_address.h"
#include "base/error.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

// How "wss" connections decide whom to trust. The peer's certificate chain
// must lead to one of the system's root certificates (or `extra_root_pem`)
// and name the address's host; the host goes out as the server name (SNI)
// unless it is an IP address.
struct WsTlsOptions {
  // PEM certificates trusted as roots besides the system's; empty: none.
  std::string extra_root_pem;
};

// Limits on waiting for the server. They bound real socket I/O, so they run
// on the steady clock of the socket layer, not on the application's clock.
inline constexpr std::chrono::milliseconds kWsOpenTimeout{30'000};
inline constexpr std::chrono::milliseconds kWsIdleTimeout{60'000};

struct WsTimeouts {
  // Connecting, the TLS handshake and the WebSocket handshake together,
  // counted from the first connection attempt (name resolution is bounded
  // by the system's resolver).
  std::chrono::milliseconds open = kWsOpenTimeout;
  // Silence that marks the connection dead while a read waits: after half
  // of it the client pings, and a server that sends nothing at all (no
  // message, no pong) by the end of it is dropped and the read fails.
  std::chrono::milliseconds idle = kWsIdleTimeout;
};

struct WsMessage {
  enum class Kind : uint8_t {
    kText,
    kBinary,
    kClose,  // the server sent a close frame (answered; the connection is over)
    kEnd,    // the connection ended without a close frame
  };
  Kind kind = Kind::kText;
  std::string payload;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // The next message. Pings and pongs are answered by the connection itself
  // and reported to the ping observer (set at open) before the message that
  // follows them is given.
  virtual base::Result<WsMessage> read() = 0;
  // Sends a close frame and waits (boundedly) for the server's answer.
  virtual void close() = 0;
};

// Called with the payload length of every ping received.
using WsPingObserver = std::function<void(size_t)>;

// Opens a connection to `address`, offering `subprotocol` (checked by the
// caller: no control characters). The server must answer with status 101 and
// the same subprotocol. Error texts never repeat the subprotocol. `stop`
// ends every step of the open and of later reads ("... was cancelled").
// The limits in `timeouts` end them too: an open step "... timed out after
// N ms", a read of a dead connection "... did not answer a ping".
base::Result<std::unique_ptr<WsConnection>> open_ws_connection(const WsAddress& address,
                                                               std::string_view subprotocol,
                                                               const WsTlsOptions& tls,
                                                               const WsTimeouts& timeouts,
                                                               WsPingObserver on_ping,
                                                               const rt::CancelToken& stop);

}  // namespace quenzil::app
