// Scripted misbehaviour of the test server, per method: the next N calls of a
// method can fail with a status, wait first, end a stream early or without
// its end flag, trickle its messages, or answer with crafted bytes (a
// malformed or over-size message, invalid UTF-8) or a crafted message
// instead of the real reply.
// Tests fill it; the call handler takes one entry per call.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/rt/mutex.h"
#include "testing/sync_method_set.h"

namespace quenzil::testkit {

// What happens to one call. Fields combine: the delay comes first; then
// `replies`, when set, are sent instead of the real answer, followed by
// `status` (OK when unset); otherwise a `status` without `stop_after` ends
// the call unhandled; otherwise the call is handled (`after_handling` runs)
// and its reply is cut after `stop_after` messages (then `status`, OK when
// unset) and/or its last message loses `eof` / `is_last`. A unary call cut
// after 0 messages is one whose reply was lost after the server made the
// change.
struct ScriptedCall {
  int times = 1;  // how many calls in a row this entry serves
  std::chrono::milliseconds delay{0};
  std::optional<grpc::Status> status;
  std::optional<std::vector<std::string>> replies;  // message bodies, sent as they are
  std::optional<std::size_t> stop_after;
  bool drop_end_flag = false;
  // Streams only: after the last message sent, keep the call open until the
  // client cancels it (or the server stops), as a server stalled mid-stream.
  bool hold_open = false;
  // Streams only: the wait before each reply message after the first, as a
  // server that trickles its messages (until the client cancels the call).
  std::chrono::milliseconds reply_interval{0};
  // Runs on the server's thread once the call has changed the drive and
  // before anything of its reply is sent: a test ends the client's process
  // there, or takes its disk away, at the worst moment.
  std::function<void()> after_handling;
  // Change the call's request messages before the server handles them, and
  // its reply messages after (a handled call that succeeded only): a
  // server that misbehaves in ways no status or cut can show.
  std::function<void(std::vector<std::string>& requests)> rewrite_requests;
  std::function<void(std::vector<std::string>& replies)> rewrite_replies;
};

class FaultScript {
 public:
  // Entries of one method serve calls in the order they were added.
  void add(SyncMethod method, ScriptedCall call);

  void fail_next(SyncMethod method, grpc::StatusCode code, std::string message, int times = 1);
  void delay_next(SyncMethod method, std::chrono::milliseconds delay, int times = 1);
  // Streams only: send the first `messages` messages, then end with `status`.
  void end_stream_after(SyncMethod method, std::size_t messages,
                        grpc::Status status = grpc::Status::OK, int times = 1);
  // Streams only: send the first `messages` messages, then stall until the
  // client gives up on the call.
  void stall_after(SyncMethod method, std::size_t messages, int times = 1);
  // The call is handled (the drive changes), then its reply is lost: the
  // call ends with `status` as a broken connection would end it.
  void lose_reply(SyncMethod method,
                  grpc::Status status = grpc::Status(grpc::StatusCode::UNAVAILABLE,
                                                     "connection lost after the request"),
                  int times = 1);
  // The call is handled, then `hook` runs before the reply is sent.
  void after_handling(SyncMethod method, std::function<void()> hook, int times = 1);
  // Streams only: send everything, but without `eof` / `is_last` on the last message.
  void drop_end_flag(SyncMethod method, int times = 1);
  // One reply message of exactly these bytes (any bytes), then OK.
  void reply_raw(SyncMethod method, std::string bytes, int times = 1);
  // One crafted reply message, then OK.
  void reply_with(SyncMethod method, const google::protobuf::Message& message, int times = 1);
  // Streams only: these crafted messages one after the other, `interval`
  // apart, then OK.
  void trickle(SyncMethod method, const std::vector<const google::protobuf::Message*>& messages,
               std::chrono::milliseconds interval, int times = 1);

  // ListTree only: the listing's first page, whatever page was asked for,
  // with a page token never given before: a server whose listings never
  // end. Serves `times` calls.
  void endless_pages(SyncMethod method, int times);

  // The entry for the next call of `method`, if any; used by the server.
  std::optional<ScriptedCall> take(SyncMethod method);
  std::size_t pending(SyncMethod method) const;
  void clear();

 private:
  mutable rt::Mutex mutex_;
  std::array<std::deque<ScriptedCall>, kSyncMethodCount> queues_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
