// Switches on TCP keep-alive for the sockets of a sync channel. gRPC has no
// channel setting for it, only a hook that sees each socket before it
// connects; connect_sync_channel installs it.
#pragma once

#include <grpcpp/support/channel_arguments.h>

#include <chrono>

namespace quenzil::protocol {

// Every socket the channel opens gets SO_KEEPALIVE with `idle` of silence
// before the first probe.
void add_tcp_keepalive(grpc::ChannelArguments& arguments, std::chrono::seconds idle);

}  // namespace quenzil::protocol
