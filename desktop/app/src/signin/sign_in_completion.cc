#include "app/src/signin/sign_in_completion.h"

#include <utility>

#include "app/src/auth/auth_config_file.h"
#include "app/src/auth/expired_session.h"
#include "app/src/account/auth_state.h"
#include "app/src/account/local_state_reset.h"
#include "app/src/http/account_request.h"
#include "app/src/paths/paths.h"
#include "app/src/signin/account_calls.h"
#include "app/src/signin/device_identity.h"
#include "base/log/log.h"

namespace quenzil::app {
nlohmann::ordered_json signed_in_user_json(const SignedInUser& user) {
  return nlohmann::ordered_json{
      {"username", user.username}, {"email", user.email}, {"role", user.role}};
}

namespace {

// The same user on the same server as the record held now.
bool reconnects(const std::optional<AuthConfig>& held, const std::string& server_url,
                const std::string& username) {
  return held && held->server_url == server_url && held->username == username;
}

}  // namespace

base::Result<SignedInUser> complete_sign_in(AppHandle& app, const AppState& state,
                                            const SignInPlaces& places,
                                            std::string_view server_url, std::string bearer_token,
                                            uint64_t generation, const HttpOptions& http) {
  QZ_TRY(UserProfile profile, get_me(server_url, bearer_token, http));
  std::string device_name = local_device_name();
  std::string device_id = load_or_create_device_id(*state.fs, state.data_dir, device_name);

  AuthConfig config{
      .server_url = account_url(server_url, ""),  // every trailing "/" dropped
      .grpc_url = std::nullopt,
      .bearer_token = std::move(bearer_token),
      .username = profile.username,
      .user_email = profile.email,
      .device_id = std::move(device_id),
      .device_name = std::move(device_name),
      .sync_root = places.default_sync_root,
      .selected_space_ids = {},
      .telemetry_enabled = std::nullopt,
  };
  // Signed out by an expired session, the client still knows whose state it keeps.
  std::optional<AuthConfig> held = state.auth_config->get();
  if (!held) held = load_expired_session(*state.fs, state.data_dir);
  if (reconnects(held, config.server_url, config.username)) {
    config.grpc_url = held->grpc_url;
    config.sync_root = held->sync_root;
    config.selected_space_ids = held->selected_space_ids;
    config.telemetry_enabled = held->telemetry_enabled;
  } else {
    if (state.session_generation->load() != generation) return base::fail(kSignInOvertaken);
    QZ_TRY_VOID(reset_local_state(app, state, {.delete_state_files = true, .clear_activity = true}));
    // The reset moved the generation on; only a later move overtakes this sign-in.
    generation = state.session_generation->load();
  }
  {
    // The check, the file and the record under one lock: two completions
    // never leave "auth.json" and memory holding different accounts.
    auto installed = state.auth_config->lock();
    if (state.session_generation->load() != generation) return base::fail(kSignInOvertaken);
    QZ_TRY_VOID(save_auth_config(*state.fs, auth_config_path(state.data_dir), config));
    *installed = std::move(config);
  }
  if (auto cleared = clear_expired_session(*state.fs, state.data_dir); !cleared) {
    QZ_LOG_WARN("quenzil_tauri_lib::auth", "could not delete the expired session's record: {}",
                cleared.error().message());
  }
  emit_auth_state(app, state);
  QZ_LOG_INFO("quenzil_tauri_lib::commands", "login: authenticated as {}", profile.username);
  return SignedInUser{std::move(profile.username), std::move(profile.email),
                      std::move(profile.role)};
}

}  // namespace quenzil::app
