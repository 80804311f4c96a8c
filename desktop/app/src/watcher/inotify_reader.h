// The watcher's reader: one inotify instance over the sync folder, read on
// its own thread. It keeps the watched tree in step with folders created,
// moved and removed, pairs the halves of a rename, and hands every event (or
// problem) to the classifier through an unbounded queue, so it never waits
// for the classifier or the daemon. Private to the watcher: file_watcher.cc
// makes one per session, and its tests one per case.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/watcher/inotify_tree.h"
#include "app/src/watcher/watch_event.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/cancel.h"
#include "base/rt/channel.h"
#include "base/unique_fd.h"
#include "app/src/watcher/watch_backlog.h"

namespace quenzil::app {

// How long the old name of a rename waits at the end of a read for its new
// name before it counts as moved out of the sync folder.
inline constexpr int kRenamePartnerWaitMs = 20;

// How long a file changed without a close (written through a descriptor
// its writer keeps open, or truncated by path) must stay unchanged before
// it is reported; its writer's close reports it at once.
inline constexpr int kModifiedQuietMs = 1000;

class InotifyReader {
 public:
  // A reader whose watches are all in place when it returns (problems below
  // the root are queued as errors already). Fails when inotify cannot start
  // ("failed to start the file watcher") or the root cannot be watched
  // ("failed to watch <root>"), each with the system's reason. It lists
  // folders and looks at new files through `files`, which it keeps.
  static base::Result<std::unique_ptr<InotifyReader>> open(std::shared_ptr<base::FileSystem> files,
                                                           std::filesystem::path root,
                                                           rt::Sender<WatchItem> events,
                                                           InotifyTree::AddWatch add_watch = ::inotify_add_watch);

  // Reads until `stop` is cancelled, the queue's reader has gone, or the
  // instance fails (queued as an error first). On the reader's thread.
  void run(const rt::CancelToken& stop);

  // Counts its reading and each event it queues in `backlog` from now on,
  // and the events the kernel holds for it until it stops reading (its
  // end, or its destruction). Before run(), on the thread that opened it.
  void count_in(std::shared_ptr<WatchBacklog> backlog);

  ~InotifyReader();
  InotifyReader(const InotifyReader&) = delete;
  InotifyReader& operator=(const InotifyReader&) = delete;

  // For tests: how many folders are watched now. Not thread-safe.
  size_t watched_folders() const { return tree_.size(); }

 private:
  // A file changed without a close, and when it will have been quiet long enough.
  struct Modified {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point quiet_at;
  };

  struct PendingFrom {
    uint32_t cookie = 0;
    std::filesystem::path path;
    std::string rel;
    bool is_dir = false;
  };

  InotifyReader(std::shared_ptr<base::FileSystem> files, base::UniqueFd inotify, base::UniqueFd stop_event,
                InotifyTree tree, rt::Sender<WatchItem> events)
      : files_(std::move(files)),
        inotify_(std::move(inotify)),
        stop_event_(std::move(stop_event)),
        tree_(std::move(tree)),
        events_(std::move(events)) {}

  enum class Ready : uint8_t { kEvents, kQuiet, kStop };
  Ready wait(int timeout_ms);
  // Handles one buffer's worth of events; false when the reader must end.
  bool handle_buffer(const char* data, size_t size);
  void handle(const struct inotify_event& event);
  void handle_moved_to(const std::string& rel, std::string_view name, uint32_t cookie, bool is_dir);
  void handle_created(const std::string& rel, std::string_view name, bool is_dir);
  void handle_self(const struct inotify_event& event);
  // The old name still waiting for its partner has moved out: a removal.
  void flush_pending();
  // Events were lost: a fresh instance, every folder watched again and
  // every file reported as changed.
  void rescan();
  void watch_new_folder(const std::string& rel);
  // Watches and reports, as new, the folders below `rel` (just renamed
  // there) that their creation's event could not bring under watch.
  void watch_folders_made_before_rename(const std::string& rel);
  // Reports the files changed without a close that have been quiet long
  // enough; the milliseconds until the next one will have been (-1: none waits).
  int report_quiet_files();
  void emit(WatchEvent event);
  void queue(WatchItem item);
  void emit_problems(std::vector<base::Error>& problems);
  void emit_error(base::Error error);

  std::shared_ptr<base::FileSystem> files_;  // outlives tree_, which lists through it
  base::UniqueFd inotify_;
  base::UniqueFd stop_event_;
  InotifyTree tree_;
  rt::Sender<WatchItem> events_;
  std::optional<PendingFrom> pending_;
  std::map<std::string, Modified> modified_;  // by path relative to the root
  bool queue_closed_ = false;
  std::shared_ptr<WatchBacklog> backlog_;
};

}  // namespace quenzil::app
