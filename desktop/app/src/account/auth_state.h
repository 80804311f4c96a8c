// The sign-in state as the web interface learns it ("auth:state_changed"):
// whether an account is held and whether it passes the setup test. Sign-in,
// sign-out and the folder and space commands send it after they change the
// account.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"

namespace quenzil::app {

struct AuthStatePayload {
  bool is_authenticated = false;
  bool is_setup_complete = false;
  bool operator==(const AuthStatePayload&) const = default;
};

AuthStatePayload auth_state_of(const std::optional<AuthConfig>& config);

// {"isAuthenticated": ..., "isSetupComplete": ...}
nlohmann::ordered_json auth_state_json(const AuthStatePayload& payload);

// Computes the payload under the `auth_config` lock, releases it, then sends
// "auth:state_changed". A failed send is dropped (with a warning).
void emit_auth_state(AppHandle& app, const AppState& state);

}  // namespace quenzil::app
