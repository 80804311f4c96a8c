#include "testing/app_state/test_app_state.h"

#include <memory>

namespace quenzil::app::testkit {

AppState test_app_state(const base::Clock& clock, const std::filesystem::path& data_dir, base::FileSystem& fs) {
  // The test owns both; the state only borrows them.
  return AppState::create(std::shared_ptr<const base::Clock>(&clock, [](const base::Clock*) {}),
                          base::unowned_file_system(fs),
                          std::filesystem::absolute(data_dir));
}

}  // namespace quenzil::app::testkit
