// Where a sign-in keeps what it writes: the data folder ("auth.json",
// "device_id" and the state files its reset deletes) and the sync folder a
// new account starts with. The client uses its own; the developer tool and
// tests point them elsewhere.
#pragma once

#include <filesystem>

namespace quenzil::app {

struct SignInPlaces {
  std::filesystem::path data_dir;
  std::filesystem::path default_sync_root;

  // The client's data folder and default sync folder, as the environment
  // gives them now.
  static SignInPlaces client_own();
};

}  // namespace quenzil::app
