// The loop of a running sync session, after its start: each cycle waits for
// the poll interval or a wake-up, ends the session quietly once it is
// superseded, publishes "paused" while the user has paused syncing, and
// otherwise turns local changes into queued changes, pushes the queue,
// pulls one page of server changes, records the uploads, applies the
// server's state to the folder and publishes the status ("syncing" while
// the watcher's records, or what the watcher is still reading, wait). Only a refused
// sign-in ends the loop besides a newer session; every other failure
// becomes the cycle's error and the next cycle tries again.
#pragma once

#include <memory>
#include <string>

#include "app/src/daemon/daemon_session.h"
#include "app/src/status_publish/files_left_status.h"
#include "app/src/watcher/local_change.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/error.h"
#include "base/rt/channel.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// What the start hands over.
struct CycleSetup {
  engine::SharedEngine engine;
  std::string sync_root_display;
  // The watcher's records in mirror mode; none in on-demand mode, where the
  // provider hands the file manager's changes to the server itself.
  rt::Receiver<LocalChange>* local_changes = nullptr;
  // What the watcher has yet to send through `local_changes`; the cycle
  // counts off the records it takes.
  std::shared_ptr<WatchBacklog> watch_backlog;
  // What the status says while the cycle moves files; the engine's push
  // tells it the changes left, the cycle the files left to download.
  std::shared_ptr<FilesLeftStatus> files_left;
};

// Runs cycles until the session ends; always success (a superseded session
// or a refused sign-in). When a pulled page was full, or changes are due in
// the queue, the next cycle starts without waiting, so a backlog of changes
// is worked through at the speed of the server. Blocking, on the daemon's
// thread.
base::Status run_daemon_cycles(const DaemonSession& session, const CycleSetup& setup);

}  // namespace quenzil::app
