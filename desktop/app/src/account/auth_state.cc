/*
 * Derives the two sign-in flags from the held account and sends them to the web interface as
 * "auth:state_changed"; auth_state_of computes them and auth_state_json names the fields.
 */
#include "app/src/account/auth_state.h"

#include "app/src/account/setup_completeness.h"

namespace quenzil::app {

AuthStatePayload auth_state_of(const std::optional<AuthConfig>& config) {
  return AuthStatePayload{
      .is_authenticated = config.has_value(),
      .is_setup_complete = config.has_value() && passes_setup_test(*config),
  };
}

nlohmann::ordered_json auth_state_json(const AuthStatePayload& payload) {
  return nlohmann::ordered_json{{"isAuthenticated", payload.is_authenticated},
                                {"isSetupComplete", payload.is_setup_complete}};
}

void emit_auth_state(AppHandle& app, const AppState& state) {
  // The lock's temporary lives only to the end of this statement, so the lock is released before
  // the event is sent.
  const AuthStatePayload payload = auth_state_of(*state.auth_config->lock());
  emit_json_event(app, "auth:state_changed", auth_state_json(payload));
}

}  // namespace quenzil::app
