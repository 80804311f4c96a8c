/*
 * Keeps the recorded calls and a per-method count of ended calls under one mutex. Every change
 * notifies one condition variable, and the waiting methods re-check their condition through
 * count_locked while holding the mutex.
 */
#include "testing/request_log.h"

#include <algorithm>

namespace quenzil::testkit {

// The first match wins; metadata may hold a key more than once, and later values under it are not
// returned.
std::optional<std::string> RecordedRequest::header(std::string_view key) const {
  for (const auto& [name, value] : metadata) {
    if (name == key) return value;
  }
  return std::nullopt;
}

void RequestLog::record(RecordedRequest call) {
  rt::MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

std::vector<RecordedRequest> RequestLog::all() const {
  rt::MutexLock lock(mutex_);
  return calls_;
}

std::vector<RecordedRequest> RequestLog::of(SyncMethod method) const {
  rt::MutexLock lock(mutex_);
  std::vector<RecordedRequest> calls;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(calls),
               [&](const RecordedRequest& call) { return call.method == method; });
  return calls;
}

std::size_t RequestLog::count_locked(SyncMethod method) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(),
                    [&](const RecordedRequest& call) { return call.method == method; }));
}

std::size_t RequestLog::count(SyncMethod method) const {
  rt::MutexLock lock(mutex_);
  return count_locked(method);
}

bool RequestLog::wait_for_count(SyncMethod method, std::size_t n,
                                std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  // The predicate runs with the mutex held, which is why it calls count_locked rather than count;
  // each record() wakes it to count again.
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return count_locked(method) >= n; });
}

void RequestLog::record_end(SyncMethod method) {
  rt::MutexLock lock(mutex_);
  ++ended_[static_cast<std::size_t>(method)];
  changed_.notify_all();
}

std::size_t RequestLog::running(SyncMethod method) const {
  rt::MutexLock lock(mutex_);
  const std::size_t recorded = count_locked(method);
  const std::size_t ended = ended_[static_cast<std::size_t>(method)];
  // Clamped at zero: a call recorded before clear() that ends afterwards raises ended_ with no
  // record left to match it.
  return recorded > ended ? recorded - ended : 0;
}

bool RequestLog::wait_until_none_running(SyncMethod method, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) {
    return count_locked(method) <= ended_[static_cast<std::size_t>(method)];
  });
}

void RequestLog::clear() {
  rt::MutexLock lock(mutex_);
  calls_.clear();
  // ended_ is zeroed with calls_, so running() counts from nothing again.
  ended_ = {};
}

}  // namespace quenzil::testkit
