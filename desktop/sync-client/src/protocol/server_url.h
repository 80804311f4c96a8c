// Reads a sync server URL as connect_sync_channel takes it: scheme, host and
// port, and whether the channel needs TLS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::protocol {

struct ServerUrl {
  std::string scheme;  // "http" or "https", lower-cased
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::optional<uint16_t> port;
  // "https" in any letter case: a URL typed as "HTTPS://host" must not go out
  // in clear text.
  bool uses_tls() const { return scheme == "https"; }
  // The explicit port, else 80 for http and 443 for https.
  uint16_t effective_port() const;
  // "host:port" for the gRPC name resolver.
  std::string target() const;
};

// Accepts an absolute URL of the form scheme "://" host [":" port] [path]
// [? query] [# fragment]; the path, query and fragment are not used. The
// scheme must be "http" or "https" in any letter case: any other ("grpcs",
// "wss", a typo such as "htps") would connect without TLS and send the
// bearer token in clear, so it fails with "unsupported scheme `<scheme>`".
// The error is the parser's own description (no context added).
base::Result<ServerUrl> parse_server_url(std::string_view url);

}  // namespace quenzil::protocol
