/*
 * Turns a server's http or https address into its WebSocket endpoint and splits a ws or wss
 * address into what a connection needs: secure flag, host, port, Host header text and request
 * target. Each rejected address gets an error naming the reason, with the address shown through
 * url_for_display.
 */
#include "app/src/ws_bridge/ws_address.h"

#include <string>

#include "base/ascii_case.h"
#include "base/trailing_slashes.h"
#include "base/url_display.h"

namespace quenzil::app {

namespace {

base::Error invalid(std::string_view url, std::string_view why) {
  return base::Error("invalid WebSocket address " + base::url_for_display(url) + ": " + std::string(why));
}

}  // namespace

std::string ws_url_for_server(std::string_view server_url) {
  std::string url(server_url);
  // Only the scheme itself: an address elsewhere in the text (a query's
  // "next=http://...") is no part of it.
  if (const size_t end = url.find("://"); end != std::string::npos) {
    const std::string_view scheme(url.data(), end);
    if (base::equals_ignoring_ascii_case(scheme, "https")) {
      url.replace(0, end, "wss");
    } else if (base::equals_ignoring_ascii_case(scheme, "http")) {
      url.replace(0, end, "ws");
    }
  }
  // A server address written with a final "/" must not give "//api/ws",
  // which a server may route elsewhere or refuse.
  url.resize(base::without_trailing_slashes(url).size());
  return url + "/api/ws";
}

base::Result<WsAddress> parse_ws_url(std::string_view url) {
  WsAddress address;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(invalid(url, "no scheme"));
  const std::string_view scheme = url.substr(0, scheme_end);
  if (base::equals_ignoring_ascii_case(scheme, "wss")) {
    address.secure = true;
  } else if (!base::equals_ignoring_ascii_case(scheme, "ws")) {
    return std::unexpected(invalid(url, "the scheme is neither ws nor wss"));
  }
  // Past the "://", the authority runs to the first "/", "?" or "#"; all after it is the target,
  // with any fragment cut off.
  std::string_view rest = url.substr(scheme_end + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (const size_t fragment = target.find('#'); fragment != std::string_view::npos) {
    target = target.substr(0, fragment);
  }
  // The bridge signs in with the token alone: credentials in the address
  // have no use here, and would only end up in log lines.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(invalid(url, "user information is not supported"));
  }
  std::string_view port_text;
  // A bracketed IPv6 host is stored without its brackets, and only a ":port" may follow the
  // closing one.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid(url, "unclosed IPv6 address"));
    address.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(invalid(url, "text after the IPv6 address"));
      port_text = after.substr(1);
      if (port_text.empty()) return std::unexpected(invalid(url, "empty port"));
    }
  } else {
    // Unbracketed, the first colon starts the port, so "a:b:c" gives host "a" and the port text
    // "b:c", which fails as invalid.
    const size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::unexpected(invalid(url, "empty port"));
    }
  }
  if (address.host.empty()) return std::unexpected(invalid(url, "no host"));
  address.port = address.secure ? 443 : 80;
  if (!port_text.empty()) {
    unsigned long port = 0;
    for (const char c : port_text) {
      // Checking the bound before each multiply keeps the value at most 65535 * 10 + 9 = 655359,
      // so it cannot overflow; leading zeros are accepted, "0080" giving 80.
      if (c < '0' || c > '9' || port > 65535) return std::unexpected(invalid(url, "invalid port"));
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    // Zero is not a port, and the last digit may still have pushed the value past 65535.
    if (port == 0 || port > 65535) return std::unexpected(invalid(url, "invalid port"));
    address.port = static_cast<uint16_t>(port);
  }
  // The Host header keeps the authority as written, brackets and port included.
  address.host_header = std::string(authority);
  // An empty target becomes "/", and one that starts at the query, such as "?a=1", becomes
  // "/?a=1".
  address.target = target.empty() ? "/" : target.starts_with('?') ? "/" + std::string(target) : std::string(target);
  return address;
}

}  // namespace quenzil::app
