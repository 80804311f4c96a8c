// After a successful pull, the files the daemon uploaded are recorded as in
// step: the manifest learns the revision the server made of each and the
// hash of what was sent, so the next mirror pass does not take the user's
// own upload for a change to keep a conflicted copy of; in on-demand mode
// each one whose content has not changed since becomes an in-sync
// placeholder of that revision.
#pragma once

#include <vector>

#include "app/src/daemon/bootstrap.h"
#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/queue_drain.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// Finds each upload's item in `engine` (the first live item, by id, at the
// parent's path and the name), records it in the manifest and saves it;
// records whose parent or item the engine lacks are passed over. In
// on-demand mode, then converts the files. Problems are warnings. Blocking:
// locks the engine for the look-ups, then the manifest, never both.
void record_uploads(const DaemonSession& session, const engine::SharedEngine& engine,
                    const std::vector<UploadRecord>& uploads);

}  // namespace quenzil::app
