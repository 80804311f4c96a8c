// The mirror-mode file watcher: reports the user's changes in the sync
// folder as LocalChange records. The daemon starts one per session and owns
// it; the tool's `watch` command runs one on any folder.
//
// Two named threads serve it. "watcher-reader" reads the kernel's inotify
// events for every folder under the root (new folders are watched as they
// appear, and the files already inside them reported) and queues them
// without ever waiting. "watcher" classifies them (watch_classification.h)
// and sends the records into a channel of kLocalChangeChannelCapacity,
// waiting while it is full. Both end when the FileWatcher goes.
//
// Reported: a file once its writer closes it (not at its creation, so the
// daemon never reads it half written), or, changed without a close (written
// through a descriptor its writer keeps open, or truncated by path), once
// it has been quiet for kModifiedQuietMs; when its permissions or times
// change, when it is renamed, moved in or out, or deleted; a folder when it
// is created, moved in, renamed, moved out or deleted, and the folders and
// files of a folder created or moved in. Never reported: ignored names, and
// anything in a folder with an ignored name (not watched, as the scan does
// not enter it either), the
// client's part files, paths in the write-locked set, links to folders,
// FIFOs, sockets and devices.
//
//   auto started = start_file_watcher(state.fs, root, state.write_locked_paths);
//   if (!started) return the error;          // the session cannot start
//   FileWatcher watcher = std::move(started->watcher);
//   rt::Receiver<LocalChange> changes = std::move(started->changes);
//   ... changes.recv_for(clock, ms, stop), changes.drain() ...
//   watcher.stop();                          // or let it go
//
// After the stop, the receiver still gives the records sent before it, then
// reports the channel closed. Dropping the receiver first is as safe: the
// classifier ends at its next record, the reader at the FileWatcher's end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/watcher/local_change.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/channel.h"

namespace quenzil::app {

inline constexpr size_t kLocalChangeChannelCapacity = 512;

// Owns the watcher's threads and its inotify instance.
class FileWatcher {
 public:
  FileWatcher();  // not running
  FileWatcher(FileWatcher&&) noexcept;
  FileWatcher& operator=(FileWatcher&&) noexcept;
  // Stops as stop() does.
  ~FileWatcher();

  // Stops reading events, closes the records' channel (a send waiting for
  // room gives up) and joins both threads. Blocks only for that; a second
  // call does nothing.
  void stop();
  bool running() const { return running_ != nullptr; }

  struct Running;
  explicit FileWatcher(std::unique_ptr<Running> running);

 private:
  std::unique_ptr<Running> running_;
};

struct StartedFileWatcher {
  FileWatcher watcher;
  // The records, in the order to be handled; for one reader.
  rt::Receiver<LocalChange> changes;
  // What the watcher has yet to hand over; whoever takes records from
  // `changes` (or from a channel they are passed on to) counts them off.
  std::shared_ptr<WatchBacklog> backlog;
};

// Watches `root` (the sync folder as configured: records carry paths under
// this spelling, the one the client's writers lock in `locked`) and every
// folder below it; events on paths in `locked` are not reported. Returns
// once every folder is watched, taking about 1 s for 100,000 files in 1,000
// folders. Fails, with no thread left, when inotify cannot start ("failed to
// start the file watcher: <reason>") or the root cannot be watched ("failed
// to watch <root>: <reason>"), or the system refuses a thread ("failed to
// spawn thread: <reason>"). A folder below the root that cannot be
// watched is a WARN "watcher error: ..." (naming fs.inotify.max_user_watches
// when the system's limit is reached, once per watcher); the daemon's
// discovery walk still covers it. Blocking. The classification looks at
// paths through `fs` (the state's), which the watcher keeps while it runs;
// inotify and its walk of the folders it watches are the kernel's own.
base::Result<StartedFileWatcher> start_file_watcher(std::shared_ptr<base::FileSystem> fs, std::filesystem::path root,
                                                    std::shared_ptr<const WriteLockedPaths> locked);

}  // namespace quenzil::app
