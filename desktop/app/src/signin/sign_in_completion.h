// The end both sign-in flows share once they hold a bearer token: who the
// token belongs to, this device's name and id, a new account record saved
// to "auth.json" and held by the running client, the web interface told.
// The password and browser sign-ins call it last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/http/http_client.h"
#include "app/src/signin/sign_in_places.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// What a sign-in answers: the profile without its id.
struct SignedInUser {
  std::string username;
  std::string email;
  std::string role;
  bool operator==(const SignedInUser&) const = default;
};

// {"username": ..., "email": ..., "role": ...}, in that order.
nlohmann::ordered_json signed_in_user_json(const SignedInUser& user);

// Asks the server for the token's profile, then saves and installs the
// account record: `server_url` without trailing "/", the token, the
// profile's user name and email, this device's id and name. Then
// "auth:state_changed" and the log line "login: authenticated as <user>".
// Blocking.
//
// Signing in again as the user already signed in on the same server, or as
// the one whose session expired (expired_session.h) there, is a
// re-connection: the record keeps its sync folder, its spaces, its sync
// server address and its other settings, and the local sync state with its
// queued changes stays; the expired session's record goes. Any other account starts afresh: the local sync
// state is reset (state files deleted, activity cleared; see
// local_state_reset.h), and the record gets the default sync folder and no
// space. The reset comes only here, after the server has accepted the
// sign-in: errors before it (the profile request's) change nothing, and an
// error of the save after it leaves "auth.json" and `state.auth_config` as
// they were.
//
// `generation` is the session generation when the sign-in began: a sign-in
// that another sign-in or a sign-out has overtaken since (a browser tab
// finished long after the user gave up on it) resets and installs nothing,
// so it never swaps the account under a running session.
base::Result<SignedInUser> complete_sign_in(AppHandle& app, const AppState& state,
                                            const SignInPlaces& places,
                                            std::string_view server_url, std::string bearer_token,
                                            uint64_t generation, const HttpOptions& http = {});

inline constexpr const char* kSignInOvertaken =
    "This sign-in was overtaken by another sign-in or a sign-out";

}  // namespace quenzil::app
