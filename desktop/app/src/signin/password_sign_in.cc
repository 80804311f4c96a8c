/*
 * Password sign-in: trades the name and password for a token, then hands the token to the shared
 * completion.
 */
#include "app/src/signin/password_sign_in.h"

#include "app/src/signin/account_calls.h"

namespace quenzil::app {

base::Result<SignedInUser> login(AppHandle& app, const AppState& state, const SignInPlaces& places,
                                 std::string_view server_url, std::string_view username,
                                 std::string_view password, const HttpOptions& http) {
  // Read before the network round trip, so a sign-in or sign-out that ends meanwhile makes the
  // completion refuse.
  const uint64_t generation = state.session_generation->load();
  QZ_TRY(std::string token, post_login(server_url, username, password, http));
  return complete_sign_in(app, state, places, server_url, std::move(token), generation, http);
}

}  // namespace quenzil::app
