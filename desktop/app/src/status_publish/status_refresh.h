// Between the daemon's rounds, on-demand operations (a file opened or
// written in the file manager) still move data: the on-demand backend counts
// them in `active_operations` and asks for a refresh whenever the count
// leaves or reaches 0, which turns a published "idle" into "syncing" while
// they run and back when they end. A save the provider owes the server
// (its upload failed) asks for one when it is counted, which turns "idle"
// or "syncing" into "retrying" at once, before the daemon's next cycle; a
// creation waiting to be tried again (the state's creation_retries) counts
// as such a save.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/state/retry_schedule.h"
#include "app/src/status/status_snapshot.h"
#include "base/clock.h"
#include "base/rt/guarded.h"

namespace quenzil::app {

// Runs refresh_status_task on the state's task pool and returns at once.
// Before the shell's handle is stored in the state there is no one to tell:
// nothing is refreshed.
void spawn_status_refresh(AppState state);

// Under the status lock: idle or syncing with saves owed (`saves_owed`) or
// creations waiting (`creation_retries`, read under the status lock)
// becomes retrying, counting at least those as pending; idle with
// running operations becomes syncing; syncing with none running, nothing
// owed and nothing pending becomes idle, unless the session has not
// reported yet (only its report can say all is done); anything else is
// left alone and nothing is sent (a save that went through leaves
// "retrying" to the daemon's cycle, which knows what else waits). A changed
// snapshot gets a new updatedAt and is sent ("sync:status_changed") before
// the lock is released, so that status events go out in the order of the
// changes.
void refresh_status_task(AppHandle& handle, rt::Guarded<StatusSnapshot>& status,
                         const std::atomic<uint64_t>& active_operations, const std::atomic<uint64_t>& saves_owed,
                         rt::Guarded<RetrySchedule>& creation_retries, const base::Clock& clock);

}  // namespace quenzil::app
