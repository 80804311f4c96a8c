// Whether an address the user typed would carry the account's token in
// clear: "http://" to anything but this machine. Signing in and asking a
// server for its sign-in options allow it (a test server on the local
// network) but warn in the log.
#pragma once

#include <string_view>

namespace quenzil::app {

// True for an "http://" address (scheme in any case) whose host is not
// "localhost", 127.0.0.0/8 or [::1].
bool sends_token_in_clear(std::string_view url);

// Logs a warning naming the address (without credentials) when `url` would
// send the token in clear; nothing otherwise. Repeats are thinned out as
// every recurring warning is (the 1st, 2nd, 4th, ... is written).
void warn_if_token_in_clear(std::string_view url);

}  // namespace quenzil::app
