/*
 * Runs the classifier loop: it takes the reader's items until the queue ends and logs error items.
 * It classifies events with one pending old name kept across them, and forwards each record while
 * updating the optional backlog.
 */
#include "app/src/watcher/watcher_thread.h"

#include "app/src/watcher/watch_classification.h"
#include "base/log/log.h"

namespace quenzil::app {

void run_watcher_thread(base::FileSystem& fs, rt::Receiver<WatchItem> events, const std::filesystem::path& root,
                        std::shared_ptr<const WriteLockedPaths> locked, rt::Sender<LocalChange> out,
                        WatchBacklog* backlog) {
  PendingRenameFrom pending;
  while (std::optional<WatchItem> item = events.recv()) {
    if (!item->has_value()) {
      QZ_LOG_WARN(kWatcherLogTarget, "watcher error: {}", base::format_error_chain(item->error()));
      if (backlog != nullptr) backlog->event_done();
      continue;
    }
    for (LocalChange& change : classify_watch_event(fs, pending, **item, root, *locked)) {
      // Counted before the send, so a cycle that takes the record can never subtract it first.
      if (backlog != nullptr) backlog->record_sent();
      if (!out.send(std::move(change))) return;
    }
    if (backlog != nullptr) backlog->event_done();
  }
  out.close();
}

}  // namespace quenzil::app
