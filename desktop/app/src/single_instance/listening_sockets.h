// Who listens on a TCP port of this machine, from the kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6). The single-instance guard reads
// it before it hands over to whatever holds its port: only a listener of
// the same user may be the running instance.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::app {

struct ListeningSocket {
  uid_t uid = 0;
  bool operator==(const ListeningSocket&) const = default;
};

// The listening sockets in one socket table's text (the format of
// /proc/net/tcp or /proc/net/tcp6) that take connections to 127.0.0.1 on
// `port`: bound to 127.0.0.1, to the IPv4 wildcard, to the IPv6 wildcard
// or to ::ffff:127.0.0.1. Lines that do not parse are passed over.
std::vector<ListeningSocket> loopback_listeners(std::string_view table, uint16_t port);

// loopback_listeners over the files `tables` (those that exist). Error when
// none of them can be read.
base::Result<std::vector<ListeningSocket>> read_loopback_listeners(
    const std::vector<std::filesystem::path>& tables, uint16_t port);

}  // namespace quenzil::app
