// The work behind the menu items "Sync Now" and "Force Full Resync", run as
// a task of its own per click (on the state's task pool), never on the
// thread of the menu.
#pragma once

#include <functional>

#include "app/src/state/app_handle.h"
#include "base/error.h"

namespace quenzil::app {

// Runs `resync` (the full resync of the command layer: reset, pause kept,
// a new session). On failure logs WARN "force full resync from tray
// failed: {message}" and shows the notification "Couldn't start a full
// resync" with the error's message as its body; success shows nothing.
void tray_force_full_resync_task(AppHandle& app, const std::function<base::Status()>& resync);

}  // namespace quenzil::app
