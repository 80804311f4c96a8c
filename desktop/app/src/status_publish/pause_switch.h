// The user's pause and resume, from the window's commands (pause_sync,
// resume_sync) and the tray's menu item alike: the flag the daemon reads at
// the start of each round, its wake-up on resume, and the status shown at
// once rather than when the daemon next looks.
#pragma once

#include "app/src/state/app_state.h"

namespace quenzil::app {

// Pausing sets the flag and publishes "paused" (the sync folder kept from
// the last status). Resuming clears it, publishes "syncing" while a
// session runs (the round it is woken for comes next) or "idle" when none
// does, and wakes the daemon once (kept if it is busy). Before the shell's
// handle is stored nothing is published.
void set_paused(const AppState& state, bool paused);

}  // namespace quenzil::app
