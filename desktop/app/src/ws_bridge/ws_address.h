// The address of the server's live-event WebSocket: made from the signed-in
// server address by the daemon, and taken apart by the bridge before it
// connects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::app {

// `server_url` with its scheme "https" turned into "wss" and "http" into
// "ws", in any letter case ("HTTPS://h" gives "wss://h/api/ws"), and
// "/api/ws" appended; nothing else changes (a path in the server address
// stays in front). Another scheme is left as it is.
std::string ws_url_for_server(std::string_view server_url);

struct WsAddress {
  bool secure = false;     // "wss"
  std::string host;        // a name or an address, without IPv6 brackets
  uint16_t port = 0;       // 80 for "ws", 443 for "wss" when not given
  std::string host_header; // what the Host header says: the host, and the port when given
  std::string target;      // path and query; "/" when the address has none
  bool operator==(const WsAddress&) const = default;
};

// Reads a "ws://" or "wss://" address with a host, an optional port and a
// path. The error says what is wrong with it.
base::Result<WsAddress> parse_ws_url(std::string_view url);

// "localhost", an address in 127.0.0.0/8, or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace quenzil::app
