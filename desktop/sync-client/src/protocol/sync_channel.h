// Opens the one long-lived gRPC channel a sync engine sends every call over.
// An engine's construction calls connect_sync_channel; the channel lives as
// long as that engine.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace quenzil::protocol {

// The connection timings; fixed, nothing reads them from configuration.
inline constexpr std::chrono::seconds kTcpKeepaliveIdle{30};
inline constexpr std::chrono::seconds kHttp2KeepaliveInterval{30};
inline constexpr std::chrono::seconds kHttp2KeepaliveTimeout{20};
inline constexpr std::chrono::seconds kConnectTimeout{15};

// The settings every sync channel gets: keep-alives (TCP 30 s; HTTP/2 PING
// every 30 s with a 20 s answer limit, only while a call is open), the
// connect limit, no compression, no gRPC-side limit on response size (the
// call layer applies its own 4 MiB limit and error text) and a connection
// of its own (never shared with another channel to the same server).
grpc::ChannelArguments sync_channel_arguments(std::chrono::milliseconds connect_timeout);

// Checks the URL ("invalid sync server url" with the parser's error), adds
// TLS when the scheme is https (in any letter case; see
// build_client_tls_config for the trust), then connects at once and returns
// only a channel that is ready for calls. A connection not established
// within the connect limit, refused, unresolvable or failing its TLS or
// HTTP/2 handshake gives map_connect_error's error; no channel is returned.
// Blocks the calling thread for at most about twice the connect limit (the
// connect, then a TLS probe after a failed https handshake).
base::Result<std::shared_ptr<grpc::Channel>> connect_sync_channel(std::string_view url);

// As above with another connect limit, so a test of a server that never
// answers does not wait 15 s.
base::Result<std::shared_ptr<grpc::Channel>> connect_sync_channel(
    std::string_view url, std::chrono::milliseconds connect_timeout);

}  // namespace quenzil::protocol
