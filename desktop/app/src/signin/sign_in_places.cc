/*
 * Builds the client's own default sync folder from the user folders the environment gives now.
 */
#include "app/src/signin/sign_in_places.h"

#include "app/src/paths/paths.h"

namespace quenzil::app {

SignInPlaces SignInPlaces::client_own() {
  return SignInPlaces{.default_sync_root = default_sync_folder(UserDirs::from_environment())};
}

}  // namespace quenzil::app
