/*
 * Reports launch at login as off, refuses to enable it, and accepts disabling without touching the
 * desktop's entry.
 */
#include "app/src/desktop/launch_at_login_left_alone.h"

namespace quenzil::app {

base::Result<bool> LaunchAtLoginLeftAlone::is_enabled() { return false; }

base::Status LaunchAtLoginLeftAlone::enable() { return base::fail(kLaunchAtLoginLeftAloneText); }

base::Status LaunchAtLoginLeftAlone::disable() { return {}; }

}  // namespace quenzil::app
