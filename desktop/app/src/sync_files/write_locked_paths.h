// The local paths the client is writing itself right now. The mirror pass,
// the start-up recovery, hydration and eviction lock a path around their
// write; the file watcher skips events on locked paths, so the client's own
// writes are not taken for local edits. One set per process, shared.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/rt/mutex.h"

namespace quenzil::rt {
class Notify;
}  // namespace quenzil::rt

namespace quenzil::app {

// The running file watcher's progress, as the client's writers ask it: their
// paths stay locked until the watcher has read the events of their writes,
// however late a busy machine lets it.
class WatcherProgress {
 public:
  virtual ~WatcherProgress() = default;
  // Whether changes made in the folder before the call are still on their
  // way to the watcher: in the kernel's queue, or read and not classified.
  virtual bool changes_on_their_way() const = 0;
  // Notifies `wake` once, as soon as no change is on its way (at once when
  // none is now).
  virtual void wake_when_settled(std::shared_ptr<rt::Notify> wake) = 0;
};

// Paths compare component by component: "/" and "\" are one separator,
// repeated separators and "." components do not count, letter case does.
// Every operation holds the lock for that operation alone, so the watcher's
// thread never waits on a writer.
class WriteLockedPaths {
 public:
  // Adds `path`; locking a path twice still needs only one unlock.
  void lock(const std::filesystem::path& path);
  // Removes `path` when present.
  void unlock(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;

  // The watcher's owner sets it once the watcher runs and clears it before
  // the watcher stops; clearing leaves alone a watcher set since.
  void set_watcher(std::shared_ptr<WatcherProgress> watcher) EXCLUDES(watcher_mutex_);
  void clear_watcher(const WatcherProgress* watcher) EXCLUDES(watcher_mutex_);
  // Null while no watcher runs.
  std::shared_ptr<WatcherProgress> watcher() const EXCLUDES(watcher_mutex_);

 private:
  mutable rt::Mutex watcher_mutex_;
  std::shared_ptr<WatcherProgress> watcher_ GUARDED_BY(watcher_mutex_);
  mutable rt::Mutex mutex_;
  std::unordered_set<std::string> paths_ GUARDED_BY(mutex_);  // canonical spelling
};

// The one spelling of `path` under the rule above: "/" before the first
// component when the path starts with a separator, components joined by "/".
std::string canonical_path_spelling(std::string_view path);

}  // namespace quenzil::app
