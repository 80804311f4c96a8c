// When the server refuses the running session's credentials the daemon does
// not retry: it ends the session. The daemon start and cycle test every
// failure of the bootstrap and of a sync pass with is_auth_error and, for a
// refusal, run handle_auth_failure and end their run without an error, so
// the supervisor does not start them again. A new session starts only when
// the user signs in again or restarts the program.
#pragma once

#include <string_view>

#include "app/src/auth/auth_config.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

inline constexpr std::string_view kSessionExpiredText = "Session expired. Sign in again to reconnect sync.";
inline constexpr std::string_view kSessionChangedText = "Session changed. Reopen Quenzil to reconnect sync.";

// Whether the failure's own message (its causes are not looked at), in
// lower case, holds "unauthenticated" (a call refused with that status) or
// "invalid token".
bool is_auth_error(const base::Error& failure);

// Whether two sign-ins are different accounts or places: token, server and
// sync addresses, sync folder, selected spaces or device differ. The user's
// name, address and telemetry choice do not count.
bool is_different_sign_in(const AuthConfig& a, const AuthConfig& b);

// Ends the session whose sign-in `session_auth` the server refused with
// `failure_text` (the failure's own message). In this order: "auth.json" is
// read again; the status becomes offline with kSessionChangedText when it
// holds a complete sign-in different from the session's, else
// kSessionExpiredText; the engine and the sign-in are dropped from the
// state; "sync:status_changed" is sent; unless the file holds that newer
// sign-in, the session's account is kept without its token
// (expired_session.h) and the file is deleted; the generation moves on (ending the session's waits);
// every waiter of `daemon_wake` is woken; "auth:state_changed" is sent.
// Never fails: a file that cannot be read or deleted is a warning. Blocking
// (file work), on the daemon's thread.
void handle_auth_failure(std::string_view failure_text, AppHandle& app, const AppState& state,
                         const AuthConfig& session_auth);

}  // namespace quenzil::app
