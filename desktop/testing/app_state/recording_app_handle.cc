/*
 * Records the calls an app handle gets and lets a test wait for them. Each recording call takes
 * the one mutex, checks its own fail flag, appends to its list and wakes `changed_`, so waiters
 * check their condition again. Each read returns a copy made under the lock, so a test can inspect
 * what was recorded while tasks on other threads keep adding to it. The waits and the recorders
 * share `mutex_` and `changed_`, so a wait never misses a call that finished before it started.
 */
#include "testing/app_state/recording_app_handle.h"

#include "base/rt/mutex.h"

namespace quenzil::app::testkit {

// The payload is parsed by nlohmann's `parse`, which throws on text that is not JSON; in that case
// nothing is recorded and no waiter is woken.
base::Status RecordingAppHandle::emit_event(std::string_view event, std::string_view payload_json) {
  rt::MutexLock lock(mutex_);
  // A refused call returns the failure before touching the list, so nothing is recorded.
  if (fail_events_) return base::fail("event refused by the test");
  events_.push_back(RecordedEvent{std::string(event), nlohmann::ordered_json::parse(payload_json)});
  // All waiters are woken, since each may wait on a different condition (an event count, a name, a
  // matching payload).
  changed_.notify_all();
  return {};
}

base::Status RecordingAppHandle::show_notification(std::string_view title, std::string_view body) {
  rt::MutexLock lock(mutex_);
  if (fail_notifications_) return base::fail("notification refused by the test");
  notifications_.push_back(RecordedNotification{std::string(title), std::string(body)});
  changed_.notify_all();
  return {};
}

base::Status RecordingAppHandle::open_url(std::string_view url) {
  rt::MutexLock lock(mutex_);
  if (fail_urls_) return base::fail("opening a URL refused by the test");
  urls_.emplace_back(url);
  changed_.notify_all();
  return {};
}

void RecordingAppHandle::fail_events(bool fail) {
  rt::MutexLock lock(mutex_);
  fail_events_ = fail;
}

void RecordingAppHandle::fail_notifications(bool fail) {
  rt::MutexLock lock(mutex_);
  fail_notifications_ = fail;
}

void RecordingAppHandle::fail_urls(bool fail) {
  rt::MutexLock lock(mutex_);
  fail_urls_ = fail;
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  rt::MutexLock lock(mutex_);
  return events_;
}

// Events keep the order they were recorded in; a name never emitted gives an empty vector.
std::vector<nlohmann::ordered_json> RecordingAppHandle::payloads(std::string_view name) const {
  rt::MutexLock lock(mutex_);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& event : events_) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

std::vector<RecordedNotification> RecordingAppHandle::notifications() const {
  rt::MutexLock lock(mutex_);
  return notifications_;
}

std::vector<std::string> RecordingAppHandle::opened_urls() const {
  rt::MutexLock lock(mutex_);
  return urls_;
}

// The condition is checked before any sleep, so a count already reached (or a count of 0) returns
// true at once; false means the timeout passed first.
bool RecordingAppHandle::await_events(size_t count, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return events_.size() >= count; });
}

// Every wake scans all recorded events, so an event recorded before this call also satisfies it.
bool RecordingAppHandle::await_event(std::string_view name, const std::function<bool(const nlohmann::ordered_json&)>& matches,
                                     std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) {
    for (const auto& event : events_) {
      if (event.name == name && (!matches || matches(event.payload))) return true;
    }
    return false;
  });
}

// The caller must hold `mutex_`, which lets `await_count`'s condition use this while the wait
// already holds the lock.
size_t RecordingAppHandle::count_locked(std::string_view name) const {
  size_t n = 0;
  for (const auto& event : events_) n += event.name == name ? 1 : 0;
  return n;
}

size_t RecordingAppHandle::count(std::string_view name) const {
  rt::MutexLock lock(mutex_);
  return count_locked(name);
}

bool RecordingAppHandle::await_count(std::string_view name, size_t count, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return count_locked(name) >= count; });
}

// Only opened URLs can be waited for; notifications have no wait and are read with
// `notifications()`.
bool RecordingAppHandle::await_opened_urls(size_t count, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return urls_.size() >= count; });
}

}  // namespace quenzil::app::testkit
