// One run of a sync session: its start (a dead on-demand mount over the
// sync folder detached, the pending reset finished, the engine connected to
// the server and the state store, the session's files loaded, the
// bootstrap, the provider brought in line with the sync mode (mirror mode
// where no on-demand file service can serve it); in on-demand mode the
// server's state applied and missing pinned copies restored; in mirror mode
// the file watcher started and the folder looked at for what the user did
// while the client did not run, the server's state then coming down with
// the first cycle, which runs at once; the "daemon_started" entry and the
// live-event bridge), then its cycles. The
// supervisor runs it, and runs it again after a failure.
#pragma once

#include "app/src/daemon/daemon_session.h"
#include "base/error.h"

namespace quenzil::app {

// Success: the session is over (superseded, or its sign-in was refused).
// A failure: this run could not go on ("failed to create sync root at
// <root>", "failed to connect sync engine", "failed during sync bootstrap",
// each with its cause), and may be tried again. What the run starts (the
// bridge, the watcher and its forwarder) it stops and joins before it
// returns; the engine stays in the state for the commands until the next
// run or a reset replaces it. Blocking, on the supervisor's thread.
base::Status run_daemon(const DaemonSession& session);

}  // namespace quenzil::app
