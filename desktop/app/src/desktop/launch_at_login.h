// The desktop's launch-at-login entry, as the settings commands and the
// start-up see it: whether the program starts when the user logs in, and
// switching that on or off. Its truth is the desktop's entry, not
// "settings.json". The desktop shell provides it (xdg_autostart.h
// on Linux); tests use the same implementation on a temporary folder.
// Blocking (a small file), never long.
#pragma once

#include "base/error.h"

namespace quenzil::app {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  // Whether the entry is there and in effect.
  virtual base::Result<bool> is_enabled() = 0;
  // Makes the program start minimized at login ("--minimized").
  virtual base::Status enable() = 0;
  // Removes the entry; nothing to do when there is none.
  virtual base::Status disable() = 0;
};

}  // namespace quenzil::app
