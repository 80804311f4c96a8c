#include "app/signin/sign_in_completion.h"

#include <utility>

#include "app/auth/auth_config_file.h"
#include "app/commands/auth_state.h"
#include "app/http/account_request.h"
#include "app/paths/paths.h"
#include "app/signin/account_calls.h"
#include "app/signin/device_identity.h"
#include "base/log/log.h"

namespace quenzil::app {
nlohmann::ordered_json signed_in_user_json(const SignedInUser& user) {
  return nlohmann::ordered_json{
      {"username", user.username}, {"email", user.email}, {"role", user.role}};
}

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
  {
    // The check, the file and the record under one lock: two completions
    // never leave "auth.json" and memory holding different accounts.
    auto installed = state.auth_config->lock();
    if (state.session_generation->load() != generation) return base::fail(kSignInOvertaken);
    QZ_TRY_VOID(save_auth_config(*state.fs, auth_config_path(state.data_dir), config));
    *installed = std::move(config);
  }
  emit_auth_state(app, state);
  QZ_LOG_INFO("quenzil_tauri_lib::commands", "login: authenticated as {}", profile.username);
  return SignedInUser{std::move(profile.username), std::move(profile.email),
                      std::move(profile.role)};
}

}  // namespace quenzil::app
