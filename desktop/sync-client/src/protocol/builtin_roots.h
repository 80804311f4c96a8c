// The public web roots compiled into the program, so a https sync server
// with a publicly trusted certificate connects even where the system trust
// store is missing. The set is Mozilla's root list as Debian's ca-certificates
// package ships it when the program is configured: a rebuild on an updated
// system brings it up to date.
#pragma once

#include <span>
#include <string_view>

namespace quenzil::protocol {

// One PEM certificate per element, in a fixed order.
std::span<const std::string_view> builtin_root_certificates();

}  // namespace quenzil::protocol
