// Signing in with a user name and a password: the web interface's `login`
// command and the developer tool's `login` run it.
#pragma once

#include <string_view>

#include "app/src/http/http_client.h"
#include "app/src/signin/sign_in_completion.h"
#include "app/src/signin/sign_in_places.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// Exchanges the name and password for a token and completes the sign-in
// (complete_sign_in), which resets the local sync state only once the server
// has accepted it and only for another account: a failed attempt leaves the
// account, the local state and its queued changes as they were. The error's
// message is the text the web interface shows, the HTTP client's reason in
// it for "could not reach ...". Blocking.
base::Result<SignedInUser> login(AppHandle& app, const AppState& state, const SignInPlaces& places,
                                 std::string_view server_url, std::string_view username,
                                 std::string_view password, const HttpOptions& http = {});

}  // namespace quenzil::app
