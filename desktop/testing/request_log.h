// The test server's record of every call it received: the method path, the
// client's metadata and each request message as it arrived on the wire. The
// call handler adds a call once its request is complete (before answering);
// tests read it, or wait for a count.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rt/mutex.h"
#include "testing/sync_method_set.h"

namespace quenzil::testkit {

struct RecordedRequest {
  std::string method_path;
  std::optional<SyncMethod> method;  // none for a path outside the service
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<std::string> messages;  // serialized request messages, in order

  // The first value sent under `key`, if any.
  std::optional<std::string> header(std::string_view key) const;

  // Message `index` parsed as `M` (a generated class); a default `M` when
  // it does not parse.
  template <typename M>
  M message_as(std::size_t index = 0) const {
    M message;
    if (index < messages.size()) (void)message.ParseFromString(messages[index]);
    return message;
  }
};

class RequestLog {
 public:
  void record(RecordedRequest call);

  std::vector<RecordedRequest> all() const;
  std::vector<RecordedRequest> of(SyncMethod method) const;
  std::size_t count(SyncMethod method) const;
  // Waits until at least `n` calls of `method` were recorded; false on time-out.
  bool wait_for_count(SyncMethod method, std::size_t n, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::size_t count_locked(SyncMethod method) const REQUIRES(mutex_);

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<RecordedRequest> calls_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
