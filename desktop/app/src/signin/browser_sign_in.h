// Signing in through the browser and one of the server's sign-in providers:
// the web interface's `begin_external_login` command and the developer
// tool's `browser-login` run it. The browser is opened through the
// application handle and comes back to a loopback listener with a one-time
// code, which the server exchanges for the token.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/src/http/http_client.h"
#include "app/src/signin/callback_listener.h"
#include "app/src/signin/sign_in_completion.h"
#include "app/src/signin/sign_in_places.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

struct BrowserSignInOptions {
  // How long the browser has, from the moment it was opened, to come back.
  std::chrono::milliseconds callback_limit{240'000};
  // How long each connection to the loopback listener has to send its
  // request line.
  std::chrono::milliseconds request_line_limit{CallbackListener::kRequestLineLimitMs};
  HttpOptions http;
};

// Fetches the sign-in options, picks the provider `provider_id` (the first
// listed when none), opens its page in the browser with the loopback
// callback, tells the web interface the page's address and whether a
// browser opened ("auth:browser_sign_in" {address, browserOpened}: without
// a browser the user opens it by hand), waits for the browser, exchanges
// its code and completes the sign-in (complete_sign_in: the local sync
// state is reset only once the server has accepted it, and only for
// another account). It runs as the state's browser sign-in: starting it
// cancels the one that ran, and cancelling it (BrowserSignInSlot::cancel)
// ends the wait with "Browser sign-in was cancelled". The error's message is
// the text the web interface shows.
// Blocking, for up to the callback limit and the requests.
base::Result<SignedInUser> begin_external_login(AppHandle& app, const AppState& state,
                                                const SignInPlaces& places,
                                                std::string_view server_url,
                                                std::optional<std::string_view> provider_id,
                                                const BrowserSignInOptions& options = {});

}  // namespace quenzil::app
