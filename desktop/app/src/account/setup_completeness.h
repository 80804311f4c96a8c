// The setup test: whether a signed-in account is ready to sync. Starting the
// sync, the start-up task, `is_setup_complete` and the sign-in state sent to
// the web interface all decide by it, so they always agree.
#pragma once

#include "app/src/auth/auth_config.h"

namespace quenzil::app {

// A token, at least one selected space and a sync folder.
bool passes_setup_test(const AuthConfig& config);

}  // namespace quenzil::app
