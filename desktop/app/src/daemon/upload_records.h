// After a successful pull, the files the daemon uploaded are recorded as in
// step: the manifest learns the revision the server made of each and the
// hash of what was sent, so the next mirror pass does not take the user's
// own upload for a change to keep a conflicted copy of; in on-demand mode
// each one whose content has not changed since becomes an in-sync
// placeholder of that revision.
#pragma once

#include <vector>

#include "app/daemon/bootstrap.h"
#include "app/daemon/daemon_session.h"
#include "app/daemon/queue_drain.h"

namespace quenzil::app {

// Finds each upload's item in `snapshot` (the live item at the parent's
// path and the name), records it in the manifest and saves it; records
// whose parent or item is not in the snapshot are passed over. In
// on-demand mode, then converts the files. Problems are warnings. Blocking.
void record_uploads(const DaemonSession& session, const std::vector<UploadRecord>& uploads,
                    const ItemSnapshot& snapshot);

}  // namespace quenzil::app
