/*
 * Runs the browser sign-in: it fetches the server's sign-in options, picks a provider, binds a
 * loopback listener, opens the provider page with the callback address in it, waits for the
 * browser to come back, exchanges the code for a token and completes the sign-in. The state's
 * browser sign-in slot hands out a ticket whose stop token ends the wait. TicketReturn gives that
 * ticket back on every way out, including each early QZ_TRY return.
 */
#include "app/src/signin/browser_sign_in.h"

#include <string>

#include <nlohmann/json.hpp>

#include "app/src/signin/account_calls.h"
#include "app/src/signin/browser_address.h"
#include "app/src/signin/callback_listener.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// A server with external sign-in turned off and one with no providers give the same message.
// Without an id the first listed provider is used. Ids are compared exactly, so case matters.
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

// Gives the sign-in's ticket back however it ends.
class TicketReturn {
 public:
  // Holds the slot by reference, so the slot must outlive this object.
  TicketReturn(BrowserSignInSlot& slot, BrowserSignInSlot::Ticket ticket) : slot_(slot), ticket_(std::move(ticket)) {}
  // Ending the ticket in the destructor frees the slot on failures too, so a later cancel finds
  // nothing to cancel.
  ~TicketReturn() { slot_.end(ticket_); }
  // Copies are deleted because each copy would end the same ticket again.
  TicketReturn(const TicketReturn&) = delete;
  TicketReturn& operator=(const TicketReturn&) = delete;
  const rt::CancelToken& stop() const { return ticket_.stop; }

 private:
  BrowserSignInSlot& slot_;
  BrowserSignInSlot::Ticket ticket_;
};

}  // namespace

base::Result<SignedInUser> begin_external_login(AppHandle& app, const AppState& state,
                                                const SignInPlaces& places,
                                                std::string_view server_url,
                                                std::optional<std::string_view> provider_id,
                                                const BrowserSignInOptions& options) {
  // Read before any request and passed on to complete_sign_in, so it holds the value from when
  // this sign-in started.
  const uint64_t generation = state.session_generation->load();
  // Taken before the first request, so a cancel can reach this sign-in from the start.
  const TicketReturn ticket(*state.browser_sign_in, state.browser_sign_in->begin());
  QZ_TRY(const AuthServerConfig config, fetch_auth_server_config(server_url, options.http));
  QZ_TRY(const ProviderMetadata provider, chosen_provider(config, provider_id));

  // Bound before the address is built because the address needs the port, which the system picks.
  QZ_TRY(CallbackListener listener, CallbackListener::bind_loopback());
  QZ_TRY(const uint16_t port, listener.port());
  QZ_TRY(const std::string address,
         browser_address(server_url, provider.desktop_login_path, callback_address(port)));
  // Without a browser the user can still open the address by hand: the
  // interface learns it either way.
  const base::Status opened = app.open_url(address);
  if (!opened) {
    QZ_LOG_WARN("quenzil_tauri_lib::auth", "could not open the sign-in page; waiting for it to be opened by hand: {}",
                base::format_error_chain(opened.error()));
  }
  emit_json_event(app, "auth:browser_sign_in",
                  nlohmann::ordered_json{{"address", address}, {"browserOpened", opened.has_value()}});
  // The deadline is counted only after the browser was asked to open, as the option describes.
  const uint64_t deadline = state.clock->deadline_after(
      static_cast<uint64_t>(options.callback_limit.count()));

  // The listener is consumed by the wait, so its socket is closed whatever the outcome.
  QZ_TRY(CallbackValues callback,
         std::move(listener).wait_for_desktop_callback(provider.label, *state.clock, deadline, ticket.stop(),
                                                       static_cast<uint64_t>(options.request_line_limit.count())));
  // The error is checked before the code, so a callback that carries both fails.
  if (callback.error) return base::fail("External sign-in failed: " + *callback.error);
  if (!callback.code) return base::fail("Desktop callback did not include an auth code");

  QZ_TRY(std::string token, exchange_desktop_code(server_url, *callback.code, options.http));
  return complete_sign_in(app, state, places, server_url, std::move(token), generation, options.http);
}

}  // namespace quenzil::app
