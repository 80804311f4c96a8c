#include "app/src/signin/browser_sign_in.h"

#include <string>

#include "app/src/signin/account_calls.h"
#include "app/src/signin/browser_address.h"
#include "app/src/signin/callback_listener.h"

namespace quenzil::app {
namespace {

base::Result<ProviderMetadata> chosen_provider(const AuthServerConfig& config,
                                               std::optional<std::string_view> provider_id) {
  if (!config.desktop_external_auth_enabled || config.providers.empty()) {
    return base::fail("External sign-in is not enabled on this server");
  }
  if (!provider_id) return config.providers.front();
  for (const ProviderMetadata& provider : config.providers) {
    if (provider.id == *provider_id) return provider;
  }
  return base::fail("Provider '" + std::string(*provider_id) + "' is not available on this server");
}

}  // namespace

base::Result<SignedInUser> begin_external_login(AppHandle& app, const AppState& state,
                                                const SignInPlaces& places,
                                                std::string_view server_url,
                                                std::optional<std::string_view> provider_id,
                                                const BrowserSignInOptions& options) {
  const uint64_t generation = state.session_generation->load();
  QZ_TRY(const AuthServerConfig config, fetch_auth_server_config(server_url, options.http));
  QZ_TRY(const ProviderMetadata provider, chosen_provider(config, provider_id));

  QZ_TRY(CallbackListener listener, CallbackListener::bind_loopback());
  QZ_TRY(const uint16_t port, listener.port());
  QZ_TRY(const std::string address,
         browser_address(server_url, provider.desktop_login_path, callback_address(port)));
  QZ_TRY_VOID(app.open_url(address));
  const uint64_t deadline = state.clock->deadline_after(
      static_cast<uint64_t>(options.callback_limit.count()));

  QZ_TRY(CallbackValues callback,
         std::move(listener).wait_for_desktop_callback(
             provider.label, *state.clock, deadline, static_cast<uint64_t>(options.request_line_limit.count())));
  if (callback.error) return base::fail("External sign-in failed: " + *callback.error);
  if (!callback.code) return base::fail("Desktop callback did not include an auth code");

  QZ_TRY(std::string token, exchange_desktop_code(server_url, *callback.code, options.http));
  return complete_sign_in(app, state, places, server_url, std::move(token), generation, options.http);
}

}  // namespace quenzil::app
