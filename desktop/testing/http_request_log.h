// The HTTP test server's record of every request it read: method, target,
// headers as sent and the raw body. A request is recorded once it has been
// read whole, before it is answered; tests read the log or wait for a count.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

struct RecordedHttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent: "/api/spaces?mine_only=true"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;

  // The target without its query.
  std::string_view path() const;
  // The value of query parameter `name` as sent (not decoded), if any.
  std::optional<std::string> query_value(std::string_view name) const;
  // The first value of header `name`, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpRequestLog {
 public:
  void record(RecordedHttpRequest request);

  std::vector<RecordedHttpRequest> all() const;
  // The requests whose path (target without query) is `path`.
  std::vector<RecordedHttpRequest> of(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  // Waits until at least `n` requests for `path` were recorded; false on time-out.
  bool wait_for_count(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::size_t count_locked(std::string_view path) const REQUIRES(mutex_);

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<RecordedHttpRequest> requests_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
