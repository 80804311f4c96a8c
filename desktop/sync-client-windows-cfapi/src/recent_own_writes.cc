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
  std::erase_if(writes_, [&](const auto& entry) { return !is_live(entry.second, now); });
  writes_.insert_or_assign(std::move(key), now);
}

bool RecentOwnWrites::take_own_write(std::string_view path) {
  const std::string key = relative_key(path);
  rt::MutexLock lock(mutex_);
  const auto it = writes_.find(key);
  if (it == writes_.end()) return false;
  const Instant at = it->second;
  writes_.erase(it);
  return is_live(at, now_());
}

}  // namespace quenzil::cfapi
