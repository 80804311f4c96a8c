// A fresh application state for tests, over a data folder of the test's own
// and the operating system's file system, on the test's clock.
#pragma once

#include <filesystem>
#include <memory>

#include "app/auth/auth_config.h"
#include "app/state/app_state.h"
#include "base/clock.h"
#include "base/file_system.h"

namespace quenzil::app::testkit {

// The operating system's file system as the state holds it (it lives for
// the whole process; nothing is freed).
std::shared_ptr<base::FileSystem> posix_file_system_handle();

AppState test_app_state(std::shared_ptr<const base::Clock> clock, std::filesystem::path data_dir);
// On a clock the test owns and keeps alive for the state's life.
AppState test_app_state(const base::Clock& clock, std::filesystem::path data_dir);

// An account that passes the setup test: a token, one space, a sync folder
// (which need not exist).
AuthConfig set_up_account();

}  // namespace quenzil::app::testkit
