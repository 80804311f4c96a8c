#include "app/signin/sign_in_places.h"

#include "app/paths/paths.h"

namespace quenzil::app {

SignInPlaces SignInPlaces::client_own() {
  const UserDirs dirs = UserDirs::from_environment();
  return SignInPlaces{.data_dir = app_data_dir(dirs), .default_sync_root = default_sync_folder(dirs)};
}

}  // namespace quenzil::app
