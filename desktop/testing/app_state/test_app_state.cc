#include "testing/app_state/test_app_state.h"

namespace quenzil::app::testkit {

std::shared_ptr<base::FileSystem> posix_file_system_handle() {
  return std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {});
}

AppState test_app_state(std::shared_ptr<const base::Clock> clock, std::filesystem::path data_dir) {
  return AppState::create(std::move(clock), posix_file_system_handle(), std::move(data_dir));
}

AppState test_app_state(const base::Clock& clock, std::filesystem::path data_dir) {
  return test_app_state(std::shared_ptr<const base::Clock>(&clock, [](const base::Clock*) {}),
                        std::move(data_dir));
}

AuthConfig set_up_account() {
  AuthConfig config;
  config.server_url = "http://127.0.0.1:1";
  config.bearer_token = "token";
  config.username = "ann";
  config.selected_space_ids = {"space-1"};
  config.sync_root = "/tmp/quenzil-sync";
  return config;
}

}  // namespace quenzil::app::testkit
