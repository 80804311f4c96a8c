#include "sync-client-windows-cfapi/src/recent_own_writes.h"

#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

namespace {

// An instant in the future (another thread's clock read) counts as now.
bool is_live(RecentOwnWrites::Instant at, RecentOwnWrites::Instant now) {
  return now <= at || now - at < RecentOwnWrites::kWindow;
}

}  // namespace

RecentOwnWrites::RecentOwnWrites(Now now) : now_(std::move(now)) {}

void RecentOwnWrites::remember_own_write(std::string_view path) {
  std::string key = relative_key(path);
  rt::MutexLock lock(mutex_);
  const Instant now = now_();
  // The newest write of a path is the last one.
  std::erase_if(writes_, [&](const auto& entry) { return !is_live(entry.second.back(), now); });
  writes_[std::move(key)].push_back(now);
}

bool RecentOwnWrites::take_own_write(std::string_view path) {
  const std::string key = relative_key(path);
  rt::MutexLock lock(mutex_);
  const auto it = writes_.find(key);
  if (it == writes_.end()) return false;
  const Instant now = now_();
  std::deque<Instant>& at = it->second;
  while (!at.empty() && !is_live(at.front(), now)) at.pop_front();
  const bool live = !at.empty();
  if (live) at.pop_front();
  if (at.empty()) writes_.erase(it);
  return live;
}

}  // namespace quenzil::cfapi
