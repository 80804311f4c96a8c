// The sync folder a new account starts with. The client proposes its own;
// the developer tool and tests point it elsewhere. What a sign-in writes
// ("auth.json", "device_id", and the state files its reset deletes) goes
// into the application state's data folder.
#pragma once

#include <filesystem>

namespace quenzil::app {

struct SignInPlaces {
  std::filesystem::path default_sync_root;

  // The client's default sync folder, as the environment gives it now.
  static SignInPlaces client_own();
};

}  // namespace quenzil::app
