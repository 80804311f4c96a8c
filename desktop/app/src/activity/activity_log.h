// The client's short memory of what happened, newest first: at most 500
// entries, where conflicts and sync errors outlive every other kind. The
// application state holds one; producers take an id and push, the activity
// commands read it, a reset of the local state clears it. Not persisted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "app/src/activity/activity_event.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

inline constexpr size_t kActivityLogCapacity = 500;

class ActivityLog {
 public:
  ActivityLog() = default;
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // The id of a new entry: 1 first, then counting up, never reused (clear()
  // does not reset it). Taken without the log's lock, so entries pushed by
  // producers at the same time may stand slightly out of id order.
  uint64_t take_id() { return next_id_.fetch_add(1); }

  // Puts `event` in front. A full log first drops its oldest entry that is
  // neither "conflict_detected" nor "sync_error", or its oldest entry when
  // every entry is one of those.
  void push(ActivityEvent event);
  // Drops every entry; ids go on where they were.
  void clear();

  // Copies of the entries whose id is greater than `id`, newest first.
  std::vector<ActivityEvent> since(uint64_t id) const;
  // Copies of the newest `count` entries (fewer when there are fewer), newest first.
  std::vector<ActivityEvent> recent(size_t count) const;
  size_t size() const;

 private:
  std::atomic<uint64_t> next_id_{1};
  mutable rt::Mutex mutex_;
  std::deque<ActivityEvent> events_ GUARDED_BY(mutex_);  // newest first
};

}  // namespace quenzil::app
