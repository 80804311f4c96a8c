// Names why a https connect failed. libgrpc++ reports a failed TLS handshake
// with little detail, so after such a failure connect_sync_channel repeats
// the handshake here with OpenSSL: same host and port, same trusted roots,
// server name indication and host-name verification as the channel uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace quenzil::protocol {

// The word for a certificate whose chain does not end at a trusted root; the
// connect error's hint keys on it (see map_connect_error).
inline constexpr const char* kUnknownIssuer = "UnknownIssuer";

// Succeeds when a TLS handshake with `host`:`port` completes and the server's
// certificate verifies against `roots_pem` for `host`. Otherwise the error
// says what failed: name resolution, the TCP connect, the handshake, or the
// certificate ("invalid peer certificate: UnknownIssuer: ..." when the chain
// cannot be completed to a trusted root, e.g. a missing intermediate or a
// private CA). `host` may be an IPv6 literal in brackets.
base::Status probe_tls_handshake(const std::string& host, uint16_t port,
                                 const std::string& roots_pem,
                                 std::chrono::milliseconds timeout);

}  // namespace quenzil::protocol
