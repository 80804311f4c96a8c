// The uploads a mirror-mode session finds queued when it starts were
// queued by an earlier run with the bytes the file had then. The user may
// have changed or deleted the file since, while the client was stopped or
// after it was killed: the start looks at each one's file before the queue
// is drained, so what goes up is what the folder holds.
#pragma once

#include <cstdint>

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct QueuedUploadCounts {
  uint64_t sent = 0;      // the run that ended had sent it, and the server took it
  uint64_t same = 0;      // the file holds the queued bytes
  uint64_t renewed = 0;   // the file has other bytes: the upload takes them
  uint64_t dropped = 0;   // the file is gone, or back at the bytes the manifest recorded
  bool operator==(const QueuedUploadCounts&) const = default;
};

// For each queued upload, in queue order: one the run that ended had sent
// already, found taken by the server (find_applied_change), leaves the
// queue and its revision is recorded in the manifest (record_uploads), as
// the drain would have recorded it; one the server kept as a conflicted
// copy is no revision of the file and is looked at as if unsent (the
// drain then finds the copy and settles the conflict). Each other one, the file at the path
// its folder and name give (where the queued moves take that folder),
// never through a link:
//  - a regular file holding the queued bytes: left as it is;
//  - a regular file with other bytes: handed over (`hand_over_local_file`),
//    which puts them into the queued upload, keeping its place; but when
//    they are the bytes the manifest recorded for the file, the user went
//    back to what the server has: the upload is dropped;
//  - nothing there (or no regular file): the user deleted or moved it
//    while the client did not run; the upload is dropped (a new file's
//    move is found by the folder's discovery walk, an update's delete by
//    the start-up look at the manifest's entries).
// A file that cannot be read is left queued as it is. Blocking, on the
// daemon's thread; the engine is held for each look-up and change of the
// queue, never while a file is read.
QueuedUploadCounts reconcile_queued_uploads(const DaemonSession& session, const engine::SharedEngine& engine);

}  // namespace quenzil::app
