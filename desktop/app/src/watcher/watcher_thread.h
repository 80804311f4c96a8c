// The body of the watcher's classifier thread: takes the reader's events in
// order, classifies them and sends the records on to the daemon's side.
#pragma once

#include <filesystem>
#include <memory>

#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/watcher/local_change.h"
#include "app/src/watcher/watch_backlog.h"
#include "app/src/watcher/watch_event.h"
#include "base/file_system.h"
#include "base/rt/channel.h"

namespace quenzil::app {

// Runs until the event queue is closed and empty, or a send finds the
// receiving end gone. An error item is logged as WARN "watcher error: {}".
// Records go out one by one with a blocking send: while the channel is full
// this thread waits and the reader's queue grows instead. Closes `out` when
// it ends, so the receiver learns that no more records come. Looks at the
// paths through `fs`. With `backlog`, counts each record before it is sent
// and each event once its records are sent.
void run_watcher_thread(base::FileSystem& fs, rt::Receiver<WatchItem> events, const std::filesystem::path& root,
                        std::shared_ptr<const WriteLockedPaths> locked, rt::Sender<LocalChange> out,
                        WatchBacklog* backlog = nullptr);

}  // namespace quenzil::app
