// The test server's record of every call it received: the method path, the
// client's metadata and each request message as it arrived on the wire. The
// call handler adds a call once its request is complete (before answering),
// and counts it again once it is over on the server's side (answered in
// full, failed or cancelled by the client); tests read it, or wait for a count.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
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

  // A call of `method` is over on the server's side.
  void record_end(SyncMethod method);
  // Calls of `method` recorded and not over yet.
  std::size_t running(SyncMethod method) const;
  // Waits until no call of `method` is running; false on time-out.
  bool wait_until_none_running(SyncMethod method, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::size_t count_locked(SyncMethod method) const REQUIRES(mutex_);

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<RecordedRequest> calls_ GUARDED_BY(mutex_);
  std::array<std::size_t, kSyncMethodCount> ended_ GUARDED_BY(mutex_){};
};

}  // namespace quenzil::testkit
