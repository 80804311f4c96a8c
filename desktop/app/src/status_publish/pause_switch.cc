/*
 * Stores the pause flag first, publishes a fresh status with the last sync folder once the shell's
 * handle exists, and wakes the daemon only on resume.
 */
#include "app/src/status_publish/pause_switch.h"

#include <optional>

#include "app/src/status_publish/emit_status.h"

namespace quenzil::app {

void set_paused(const AppState& state, bool paused) {
  state.paused->store(paused);
  if (const std::optional<std::shared_ptr<AppHandle>> handle = state.app_handle_slot->get()) {
    StatusSnapshot shown = StatusSnapshot::fresh(*state.clock);
    shown.sync_root_display = state.status->get().sync_root_display;
    const bool session_runs = state.engine->lock()->has_value();
    shown.state = paused ? SyncState::kPaused : session_runs ? SyncState::kSyncing : SyncState::kIdle;
    emit_status(shown, **handle, state);
  }
  // Notified after the store, so the woken daemon reads the flag already cleared.
  if (!paused) state.daemon_wake->notify_one();
}

}  // namespace quenzil::app
