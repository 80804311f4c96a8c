/*
 * Keeps every recorded request in one vector under a single mutex, and returns copies to readers.
 * record() signals a condition variable so that wait_for_count can block until enough requests for
 * a path have arrived. The RecordedHttpRequest helpers parse the target in place: the path is what
 * comes before the first '?', and query pairs are split on '&' and then on '='.
 */
#include "testing/http_request_log.h"

#include <algorithm>
#include <strings.h>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

std::string_view RecordedHttpRequest::path() const {
  const std::string_view t = target;
  // When there is no '?', find gives npos, and substr(0, npos) keeps the whole target.
  return t.substr(0, t.find('?'));
}

std::optional<std::string> RecordedHttpRequest::query_value(std::string_view name) const {
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(mark + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // Compares the raw key, and the first matching pair wins; in "/x?flag&a=1" the name "flag"
    // matches a pair with no '=' and yields an empty string, as "a=" would.
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> RecordedHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Checking the size first stops a shorter name such as "Auth" from matching "Authorization",
    // because strncasecmp compares only name.size() bytes.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

void HttpRequestLog::record(RecordedHttpRequest request) {
  rt::MutexLock lock(mutex_);
  requests_.push_back(std::move(request));
  // Wakes every thread blocked in wait_for_count so each one recounts its own path.
  changed_.notify_all();
}

std::vector<RecordedHttpRequest> HttpRequestLog::all() const {
  rt::MutexLock lock(mutex_);
  return requests_;
}

std::vector<RecordedHttpRequest> HttpRequestLog::of(std::string_view path) const {
  rt::MutexLock lock(mutex_);
  std::vector<RecordedHttpRequest> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [&](const RecordedHttpRequest& r) { return r.path() == path; });
  return found;
}

// The caller must hold mutex_. Matching is by path, so "/a?x=1" and "/a" both count for "/a".
std::size_t HttpRequestLog::count_locked(std::string_view path) const {
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(), [&](const RecordedHttpRequest& r) { return r.path() == path; }));
}

std::size_t HttpRequestLog::count(std::string_view path) const {
  rt::MutexLock lock(mutex_);
  return count_locked(path);
}

bool HttpRequestLog::wait_for_count(std::string_view path, std::size_t n,
                                    std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  // The predicate runs with the lock held, which is why it may call count_locked directly.
  return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return count_locked(path) >= n; });
}

void HttpRequestLog::clear() {
  rt::MutexLock lock(mutex_);
  // Waiters are not woken here; requests recorded after the clear are the only ones they will
  // count.
  requests_.clear();
}

}  // namespace quenzil::testkit
