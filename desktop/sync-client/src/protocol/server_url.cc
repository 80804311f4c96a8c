/*
 * Checks a server URL in fixed stages: character set, scheme, authority, host and port. It returns
 * the first failing stage's own message, and otherwise a ServerUrl holding a lower-cased scheme,
 * the host as written and an optional port. The ServerUrl methods derive the TLS choice, the
 * default port and the "host:port" target from those fields alone. Every function is pure and
 * keeps no state between calls.
 */
#include "sync-client/src/protocol/server_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quenzil::protocol {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unreserved and sub-delim sets follow the URI generic syntax, RFC 3986.
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// Every character a URI may hold, escaped or not.
bool is_uri_char(char c) {
  return is_unreserved(c) || is_sub_delim(c) ||
         std::string_view(":/?#[]@%").find(c) != std::string_view::npos;
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A registered name allows unreserved and sub-delim characters, plus a '%' followed by two hex
// digits. For example, with "ex%2" the '%' is at 2 and 2 + 2 is not below the size of 4, so it
// fails. The ':' and brackets are not allowed here.
bool is_reg_name(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c)) {
      return false;
    }
  }
  return true;
}

bool is_ipv6_literal(std::string_view inner) {
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
    return is_hex(c) || c == ':' || c == '.';
  });
}

}  // namespace

uint16_t ServerUrl::effective_port() const {
  if (port) return *port;
  return uses_tls() ? 443 : 80;
}

std::string ServerUrl::target() const { return host + ":" + std::to_string(effective_port()); }

base::Result<ServerUrl> parse_server_url(std::string_view url) {
  if (url.empty()) return base::fail("empty string");
  // One pass over the whole URL means later stages see only URI characters. A space or a control
  // byte anywhere fails here.
  if (!std::all_of(url.begin(), url.end(), is_uri_char)) {
    return base::fail("invalid uri character");
  }
  const size_t colon = url.find("://");
  // colon == 0 is the "://example.com" case. It also makes scheme[0] below a valid index.
  if (colon == std::string_view::npos || colon == 0) return base::fail("scheme missing");
  const std::string_view scheme = url.substr(0, colon);
  if (!is_alpha(scheme[0]) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
      })) {
    return base::fail("invalid scheme");
  }

  ServerUrl parsed;
  parsed.scheme.reserve(scheme.size());
  // Lower-casing goes through unsigned char because std::tolower on a negative char is undefined.
  // The error below quotes the scheme as typed.
  for (char c : scheme) parsed.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return base::fail("unsupported scheme `" + std::string(scheme) + "`");
  }

  std::string_view rest = url.substr(colon + 3);
  // The authority runs up to the first '/', '?' or '#'. With none of them, npos takes the rest of
  // the URL.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return base::fail("authority missing");
  // Any '@' is refused, so no user name or password can reach the host field.
  if (authority.find('@') != std::string_view::npos) {
    return base::fail("invalid authority: user information is not allowed");
  }

  std::string_view host;
  std::string_view port_text;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    // front() is '[', so close is at least 1 and close - 1 is the length between the brackets.
    if (close == std::string_view::npos || !is_ipv6_literal(authority.substr(1, close - 1))) {
      return base::fail("invalid authority: bad IPv6 address");
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // After ']' only ":port" may follow; "[::1]x" fails here.
      if (after.front() != ':') return base::fail("invalid authority");
      port_text = after.substr(1);
    }
  } else {
    // The first ':' ends the host. A second ':' lands in port_text, where the end check below
    // fails it.
    const size_t port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    if (host.empty()) return base::fail("invalid authority: empty host");
    if (!is_reg_name(host)) return base::fail("invalid authority");
  }
  // An empty port text, as in "host:", leaves port unset rather than failing.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // Unsigned from_chars refuses "-1" outright. "8a" stops early at 'a' and fails the end check,
    // and 99999 parses but is above 65535.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return base::fail("invalid port");
    }
    parsed.port = static_cast<uint16_t>(value);
  }
  parsed.host = std::string(host);
  return parsed;
}

}  // namespace quenzil::protocol
