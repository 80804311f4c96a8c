// Whether a host name or address is this machine: the live-event bridge
// and the account requests warn when a token would cross the network in
// clear to anything else.
#pragma once

#include <string_view>

namespace quenzil::base {

// "localhost" (any case), an address in 127.0.0.0/8, or ::1 (without
// brackets).
bool is_loopback_host(std::string_view host);

}  // namespace quenzil::base
