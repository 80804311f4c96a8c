// Opening an address in the user's default browser, for the desktop shell's
// application handle (the browser sign-in opens the provider's page through
// it). The address goes to xdg-open as one argument, never through a shell,
// so nothing in it (a server's login path included) can become a command.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::app {

// Starts `opener` (found on PATH) with `url` as its only argument and
// returns once it runs; it is reaped in the background, since the browser
// it starts may run in its place for as long as the user keeps it open.
// Errors: "could not open the browser: <os text>".
base::Status open_in_default_browser(std::string_view url, const std::string& opener = "xdg-open");

}  // namespace quenzil::app
