/*
 * Keeps a mutex-guarded map from path to rerun flag: begin_in_flight registers a path or flags an
 * existing one, a Key ends it, and wait_until_clear blocks until a path and everything under it
 * have left the map.
 */
#include "sync-client-windows-cfapi/src/in_flight_paths.h"

#include "base/rt/mutex.h"

namespace quenzil::cfapi {

std::optional<InFlightPaths::Key> InFlightPaths::begin_in_flight(std::string_view path) {
  rt::MutexLock lock(mutex_);
  // A fresh entry starts with its flag clear; a second begin on the same path sets the flag and
  // hands back no key.
  const auto [it, inserted] = paths_.try_emplace(std::string(path), false);
  if (!inserted) {
    it->second = true;
    return std::nullopt;
  }
  return Key(this, std::string(path));
}

bool InFlightPaths::take_rerun_flag(std::string_view path) {
  rt::MutexLock lock(mutex_);
  const auto it = paths_.find(path);
  return it != paths_.end() && std::exchange(it->second, false);
}

void InFlightPaths::end_in_flight(std::string_view path) {
  {
    rt::MutexLock lock(mutex_);
    if (const auto it = paths_.find(path); it != paths_.end()) paths_.erase(it);
  }
  ended_.notify_all();
}

bool InFlightPaths::end_unless_rerun(std::string_view path) {
  {
    rt::MutexLock lock(mutex_);
    const auto it = paths_.find(path);
    if (it == paths_.end()) return false;
    // A set flag keeps the path registered, cleared, so its holder runs once more.
    if (std::exchange(it->second, false)) return true;
    paths_.erase(it);
  }
  ended_.notify_all();
  return false;
}

bool InFlightPaths::in_flight_at_or_below(std::string_view path) const {
  for (auto it = paths_.lower_bound(path); it != paths_.end() && it->first.starts_with(path); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(path.size());
    // For "/Docs", the keys "/Docs" and "/Docs/a" match but "/Docs2" and "/Docs-x" do not, and the
    // scan goes on past them while the prefix still holds.
    if (rest.empty() || rest.front() == '/' || path.ends_with('/')) return true;
  }
  return false;
}

bool InFlightPaths::wait_until_clear(std::string_view path, const base::Clock& clock, uint64_t timeout_ms) {
  const uint64_t deadline = clock.deadline_after(timeout_ms);
  base::ClockWait wait(clock, mutex_.native(), ended_.native());
  rt::UniqueLock lock(mutex_);
  for (;;) {
    if (!in_flight_at_or_below(path)) return true;
    if (wait.passed(deadline)) return false;
    wait.until(lock.native(), deadline);
  }
}

}  // namespace quenzil::cfapi
