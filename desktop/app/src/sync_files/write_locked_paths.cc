/*
 * Keeps the set of locked paths and the running watcher, each under its own mutex, so a path
 * lookup never waits on a change of watcher and the reverse. Each path is turned into its
 * canonical spelling before any lock is taken. The set then stores and compares only those
 * spellings, so different spellings of one path meet as one entry.
 */
#include "app/src/sync_files/write_locked_paths.h"

#include "base/rt/mutex.h"

namespace quenzil::app {

std::string canonical_path_spelling(std::string_view path) {
  std::string spelling;
  spelling.reserve(path.size());
  // A leading separator becomes a single "/", so "/a" and "a" keep different spellings.
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) spelling.push_back('/');
  size_t begin = 0;
  // The test uses "<=" so the piece after the last separator, or the whole string when there is
  // none, is still handled. Setting begin to size + 1 ends the loop.
  while (begin <= path.size()) {
    size_t end = path.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(begin, end - begin);
    if (!piece.empty() && piece != ".") {
      // The check on back() keeps a second "/" from following the leading one; "//a//./b/" yields
      // the pieces "a" and "b" and gives "/a/b".
      if (!spelling.empty() && spelling.back() != '/') spelling.push_back('/');
      spelling.append(piece);
    }
    begin = end + 1;
  }
  return spelling;
}

void WriteLockedPaths::lock(const std::filesystem::path& path) {
  // The spelling is built before the mutex is taken, so the lock covers only the set operation.
  std::string spelling = canonical_path_spelling(path.native());
  const rt::MutexLock guard(mutex_);
  paths_.insert(std::move(spelling));
}

void WriteLockedPaths::unlock(const std::filesystem::path& path) {
  const std::string spelling = canonical_path_spelling(path.native());
  const rt::MutexLock guard(mutex_);
  paths_.erase(spelling);
}

bool WriteLockedPaths::contains(const std::filesystem::path& path) const {
  const std::string spelling = canonical_path_spelling(path.native());
  const rt::MutexLock guard(mutex_);
  return paths_.contains(spelling);
}

void WriteLockedPaths::set_watcher(std::shared_ptr<WatcherProgress> watcher) {
  const rt::MutexLock guard(watcher_mutex_);
  watcher_ = std::move(watcher);
}

void WriteLockedPaths::clear_watcher(const WatcherProgress* watcher) {
  const rt::MutexLock guard(watcher_mutex_);
  // The pointers are compared so that an owner clearing a stopped watcher does not drop a newer
  // watcher set in the meantime.
  if (watcher_.get() == watcher) watcher_.reset();
}

std::shared_ptr<WatcherProgress> WriteLockedPaths::watcher() const {
  const rt::MutexLock guard(watcher_mutex_);
  // A shared_ptr copy is returned, so the watcher stays alive for the caller after the mutex is
  // released.
  return watcher_;
}

}  // namespace quenzil::app
