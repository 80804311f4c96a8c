// The launch-at-login service of a window program started on a data folder
// of its own (--data-dir): the desktop's entry starts the client of the
// user's own data folder, so this process neither reports it as its own nor
// changes it. run_app hands it to the shell instead of the XDG entry.
#pragma once

#include "app/src/desktop/launch_at_login.h"

namespace quenzil::app {

inline constexpr const char* kLaunchAtLoginLeftAloneText =
    "launch at login is not available to a client started with --data-dir";

class LaunchAtLoginLeftAlone final : public LaunchAtLogin {
 public:
  // Off.
  base::Result<bool> is_enabled() override;
  // Refused with kLaunchAtLoginLeftAloneText.
  base::Status enable() override;
  // Nothing to do: the user's entry stays.
  base::Status disable() override;
};

}  // namespace quenzil::app
