#include "app/src/watcher/file_watcher.h"

#include <limits>
#include <system_error>
#include <utility>

#include "app/src/watcher/inotify_reader.h"
#include "app/src/watcher/watcher_thread.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

struct FileWatcher::Running {
  // Kept to close the channel on stop, which wakes a send waiting for room.
  rt::Sender<LocalChange> changes;
  rt::NamedThread reader;
  rt::NamedThread classifier;
};

FileWatcher::FileWatcher(std::unique_ptr<Running> running) : running_(std::move(running)) {}
FileWatcher::FileWatcher() = default;
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
  }
  return *this;
}

FileWatcher::~FileWatcher() { stop(); }

void FileWatcher::stop() {
  if (!running_) return;
  running_->reader.request_stop();
  running_->changes.close();
  // Stopping: what the threads ended with was logged as it happened.
  base::ignore_result(running_->reader.join());
  base::ignore_result(running_->classifier.join());
  running_.reset();
}

base::Result<StartedFileWatcher> start_file_watcher(std::shared_ptr<base::FileSystem> fs, std::filesystem::path root,
                                                    std::shared_ptr<const WriteLockedPaths> locked) {
  // The reader never waits for the classifier: its queue has no bound.
  auto [events_tx, events_rx] = rt::make_channel<WatchItem>(std::numeric_limits<size_t>::max());
  auto [changes_tx, changes_rx] = rt::make_channel<LocalChange>(kLocalChangeChannelCapacity);
  QZ_TRY(std::unique_ptr<InotifyReader> reader, InotifyReader::open(fs, root, std::move(events_tx)));
  auto backlog = std::make_shared<WatchBacklog>();
  reader->count_in(backlog);

  // A thread the system refuses is the start's error, not the process's end.
  try {
    rt::NamedThread reader_thread("watcher-reader", [reader = std::move(reader)](const rt::CancelToken& stop) {
      reader->run(stop);
    });
    rt::NamedThread classifier_thread(
        "watcher", [fs = std::move(fs), events = std::move(events_rx), root = std::move(root),
                    locked = std::move(locked), out = changes_tx, backlog](const rt::CancelToken&) mutable {
          run_watcher_thread(*fs, std::move(events), root, std::move(locked), std::move(out), backlog.get());
        });
    auto running = std::make_unique<FileWatcher::Running>(
        FileWatcher::Running{std::move(changes_tx), std::move(reader_thread), std::move(classifier_thread)});
    return StartedFileWatcher{FileWatcher(std::move(running)), std::move(changes_rx), std::move(backlog)};
  } catch (const std::system_error& e) {
    return base::fail("failed to spawn thread", base::Error(e.what()));
  }
}

}  // namespace quenzil::app
