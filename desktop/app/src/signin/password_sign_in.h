// Signing in with a user name and a password: the web interface's `login`
// command and the developer tool's `login` run it.
#pragma once

#include <string_view>

#include "app/http/http_client.h"
#include "app/signin/sign_in_completion.h"
#include "app/signin/sign_in_places.h"
#include "app/state/app_handle.h"
#include "app/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// Resets the local sync state (state files deleted, activity cleared) before
// the server is contacted, so a failed attempt also leaves it reset; then
// exchanges the name and password for a token and completes the sign-in.
// The account held before is replaced only on success. The error's message
// is the text the web interface shows. Blocking.
base::Result<SignedInUser> login(AppHandle& app, const AppState& state, const SignInPlaces& places,
                                 std::string_view server_url, std::string_view username,
                                 std::string_view password, const HttpOptions& http = {});

}  // namespace quenzil::app
