// An application state for a test: on the test's clock and file system,
// with a data folder of the test's own, so nothing reads the environment or
// touches the user's files.
#pragma once

#include <filesystem>
#include <memory>

#include "app/src/auth/auth_config.h"
#include "app/src/state/app_state.h"
#include "base/clock.h"
#include "base/file_system.h"

namespace quenzil::app::testkit {

// AppState::create over `clock` and `fs`, which must outlive every copy of
// the state, with `data_dir` (made absolute) as its data folder.
AppState test_app_state(const base::Clock& clock, const std::filesystem::path& data_dir, base::FileSystem& fs);

// The operating system's file system as the state holds it (it lives for
// the whole process; nothing is freed).
std::shared_ptr<base::FileSystem> posix_file_system_handle();

// Over the operating system's file system, on a clock the state shares or
// (second form) one the test owns and keeps alive for the state's life.
AppState test_app_state(std::shared_ptr<const base::Clock> clock, std::filesystem::path data_dir);
AppState test_app_state(const base::Clock& clock, std::filesystem::path data_dir);

// An account that passes the setup test: a token, one space, a sync folder
// (which need not exist).
AuthConfig set_up_account();

}  // namespace quenzil::app::testkit
