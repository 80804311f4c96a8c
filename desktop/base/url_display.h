// Addresses as they may be shown in an error text or a log line: without
// the user name and password an address can carry ("https://ann:pw@host/").
// The account requests and the live-event bridge use it wherever they name
// a server.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::base {

// `url` with any "user[:password]@" of its authority left out; everything
// else as it is. Text that is not an address comes back unchanged.
std::string url_for_display(std::string_view url);

}  // namespace quenzil::base
