// The local paths the client is writing itself right now. The mirror pass,
// the start-up recovery, hydration and eviction lock a path around their
// write; the file watcher skips events on locked paths, so the client's own
// writes are not taken for local edits. One set per process, shared.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

#include "base/rt/mutex.h"

namespace quenzil::app {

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

 private:
  mutable rt::Mutex mutex_;
  std::unordered_set<std::string> paths_ GUARDED_BY(mutex_);  // canonical spelling
};

// The one spelling of `path` under the rule above: "/" before the first
// component when the path starts with a separator, components joined by "/".
std::string canonical_path_spelling(std::string_view path);

}  // namespace quenzil::app
