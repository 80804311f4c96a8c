// An application state for a test: on the test's clock and file system,
// with a data folder of the test's own, so nothing reads the environment or
// touches the user's files.
#pragma once

#include <filesystem>

#include "app/state/app_state.h"
#include "base/clock.h"
#include "base/file_system.h"

namespace quenzil::app::testkit {

// AppState::create over `clock` and `fs`, which must outlive every copy of
// the state, with `data_dir` (made absolute) as its data folder.
AppState test_app_state(const base::Clock& clock, const std::filesystem::path& data_dir, base::FileSystem& fs);

}  // namespace quenzil::app::testkit
