// Publishing the sync status: the cached snapshot in the application state
// is replaced and the web interface is told ("sync:status_changed"). The
// daemon, its supervisor and the auth-failure handling publish through it.
#pragma once

#include <functional>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/status/status_snapshot.h"

namespace quenzil::app {

// Stores a copy of `snapshot` as the cached status and sends it, under the
// status lock (sending only queues the event), so that status events go out
// in the order the status changed. Nothing is compared: an equal snapshot is
// stored and sent again. A failed send is dropped with a warning.
void emit_status(const StatusSnapshot& snapshot, AppHandle& handle, const AppState& state);

// As emit_status, with the snapshot `make` gives when called under the
// status lock. What `make` reads there is not overtaken: a change after
// its read asks for a status refresh, which waits for the lock and so
// comes after this snapshot is sent.
void emit_status_made(const std::function<StatusSnapshot()>& make, AppHandle& handle, const AppState& state);

}  // namespace quenzil::app
