/*
 * Keeps a newest-first deque of activity entries behind one mutex, so every read and write sees a
 * whole push or clear. A full log makes room at the old end, sparing conflicts and sync errors
 * while any other kind remains.
 */
#include "app/src/activity/activity_log.h"

#include <algorithm>

#include "base/rt/mutex.h"

namespace quenzil::app {
namespace {

// The kinds a full log keeps over every other kind.
bool outlives_others(const ActivityEvent& event) {
  return event.kind == ActivityKind::kConflictDetected || event.kind == ActivityKind::kSyncError;
}

}  // namespace

void ActivityLog::push(ActivityEvent event) {
  rt::MutexLock lock(mutex_);
  if (events_.size() >= kActivityLogCapacity) {
    // The oldest entries stand at the back.
    auto oldest_plain = std::find_if_not(events_.rbegin(), events_.rend(), outlives_others);
    // Every entry is a conflict or an error, so the oldest of all goes.
    if (oldest_plain == events_.rend()) {
      events_.pop_back();
    } else {
      // std::next(rit).base() is the forward iterator to the very element rit points at.
      events_.erase(std::next(oldest_plain).base());
    }
  }
  events_.push_front(std::move(event));
}

void ActivityLog::clear() {
  rt::MutexLock lock(mutex_);
  events_.clear();
}

std::vector<ActivityEvent> ActivityLog::since(uint64_t id) const {
  rt::MutexLock lock(mutex_);
  std::vector<ActivityEvent> newer;
  for (const ActivityEvent& event : events_) {
    // The whole deque is scanned rather than stopping at the first older id, since concurrent
    // pushes can leave ids slightly out of order.
    if (event.id > id) newer.push_back(event);
  }
  return newer;
}

std::vector<ActivityEvent> ActivityLog::recent(size_t count) const {
  rt::MutexLock lock(mutex_);
  // A count above the size is cut to the size, so recent(50) on 10 entries gives all 10.
  const size_t taken = std::min(count, events_.size());
  return std::vector<ActivityEvent>(events_.begin(), events_.begin() + static_cast<ptrdiff_t>(taken));
}

size_t ActivityLog::size() const {
  rt::MutexLock lock(mutex_);
  return events_.size();
}

}  // namespace quenzil::app
