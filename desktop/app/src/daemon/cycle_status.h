// The status a daemon cycle publishes when it ends, and the one a paused
// cycle publishes instead: the counts of the queue, the failed list and the
// pending conflicts, the last successful pull and the cycle's error, and
// the state they add up to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/daemon/daemon_session.h"
#include "app/src/status/status_snapshot.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct CycleCounts {
  uint64_t pending = 0;   // queued changes
  uint64_t waiting = 0;   // of those, waiting for a later retry time
  uint64_t failed = 0;    // given-up changes
  uint64_t conflicts = 0; // pending conflicts
  uint64_t active_operations = 0;
  // The watcher's records the cycle has not come to yet (each a file or
  // folder to look at): counted as pending.
  uint64_t local_changes = 0;
  // Another cycle starts at once (a full page pulled, changes due now), or
  // the watcher is still at work on what it saw.
  bool more_to_come = false;
};

// What the cycle's end knows is left beside the queue: work for the next
// cycle, which keeps the status "syncing" rather than "idle" in between.
struct WorkLeft {
  uint64_t local_changes = 0;  // the watcher's records not handled yet
  bool more_to_come = false;   // as in CycleCounts
};

// What the status says while the server cannot be reached.
inline constexpr std::string_view kUnreachableText = "Can't reach Quenzil \u2014 retrying";

// Whether a failed call means the server could not be reached (or did not
// answer in time), rather than that it refused: the status is offline and
// the session tries again soon.
bool is_unreachable(const base::Error& failure);

// The state the counts and the cycle's error add up to, in this order: an
// unreachable server, or an error naming "unauthenticated" (any letter
// case), is offline, any other error has_errors; then conflicts or failed
// changes are has_errors; changes waiting for a retry retrying; queued
// changes, running on-demand operations, watcher records not handled yet or
// a cycle owed at once syncing; else idle.
SyncState cycle_state(const CycleCounts& counts, const std::optional<std::string>& error, bool unreachable = false);

// Takes the counts (the engine's lock, then the conflicts' lock, one at a
// time) and publishes the snapshot of the cycle. `files_waiting` local
// files wait for another hand-over after a passing failure: they count as
// pending changes that wait for a retry, and so do the saves the on-demand
// provider owes the server and the creations made in the file manager that
// wait to be tried again. Those, and the running on-demand operations, are
// read under the status lock as it is published (emit_status_made), the
// operations first. With `unreachable` the state is offline and the
// error kUnreachableText. `left` is what the next cycle has to do: its
// records count as pending.
void publish_cycle_status(const DaemonSession& session, const engine::SharedEngine& engine,
                          const std::optional<std::string>& last_sync_at, const std::optional<std::string>& error,
                          const std::string& sync_root_display, uint64_t files_waiting, bool unreachable,
                          WorkLeft left = {});

// Publishes "paused": no counts, no times, no error.
void publish_paused_status(const DaemonSession& session, const std::string& sync_root_display);

}  // namespace quenzil::app
