#include "testing/app_state/test_app_state.h"

#include <memory>

namespace quenzil::app::testkit {

AppState test_app_state(const base::Clock& clock, const std::filesystem::path& data_dir, base::FileSystem& fs) {
  // The test owns both; the state only borrows them.
  return AppState::create(std::shared_ptr<const base::Clock>(&clock, [](const base::Clock*) {}),
                          base::unowned_file_system(fs),
                          std::filesystem::absolute(data_dir));
}

std::shared_ptr<base::FileSystem> posix_file_system_handle() {
  return base::unowned_file_system(base::posix_file_system());
}

AppState test_app_state(std::shared_ptr<const base::Clock> clock, std::filesystem::path data_dir) {
  return AppState::create(std::move(clock), posix_file_system_handle(), std::filesystem::absolute(data_dir));
}

AppState test_app_state(const base::Clock& clock, std::filesystem::path data_dir) {
  return test_app_state(clock, data_dir, base::posix_file_system());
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
