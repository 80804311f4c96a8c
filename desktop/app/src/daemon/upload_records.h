// After each drain, the files the daemon uploaded are recorded as in step:
// the manifest learns the revision the server made of each (the one its
// answer named, which holds the bytes sent, never one a colleague made
// since) and the hash of what was sent, so the next mirror pass does not
// take the user's own upload for a change to keep a conflicted copy of, and
// the next edit is based on it; in on-demand mode each one whose content
// has not changed since becomes an in-sync placeholder of that revision.
#pragma once

#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/queue_drain.h"

namespace quenzil::app {

// Records each upload in the manifest under its key and saves it. In
// on-demand mode, then converts the files. Problems are warnings. Blocking:
// locks the manifest.
void record_uploads(const DaemonSession& session, const std::vector<UploadRecord>& uploads);

// The manifest part alone: each upload recorded under its key, then saved
// (a failed save is a warning). What the mirror-mode drain records while
// the engine is held, before the queue forgets the uploads. Blocking:
// locks the manifest.
void record_uploads_in_manifest(const AppState& state, const std::vector<UploadRecord>& uploads);

}  // namespace quenzil::app
