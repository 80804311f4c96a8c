/*
 * Keeps one queue of scripted misbehaviours per sync method, which tests fill and the server
 * drains one call at a time. Each helper builds a ScriptedCall with a `times` count and passes it
 * to add, which appends it under the mutex to that method's deque. take returns a copy of the
 * front entry and decrements the stored count, so an entry with times 3 serves the next three
 * calls before the following entry starts. pending sums the counts still queued, and clear empties
 * every queue.
 */
#include "testing/fault_script.h"

#include <atomic>
#include <memory>

#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {
namespace {

// The enum value indexes queues_ directly, so every method's value must be below kSyncMethodCount.
std::size_t slot(SyncMethod method) { return static_cast<std::size_t>(method); }

}  // namespace

void FaultScript::add(SyncMethod method, ScriptedCall call) {
  // An entry with no calls to serve is dropped, so every queued entry has times of at least 1 and
  // pending never adds a negative count cast to size_t.
  if (call.times <= 0) return;
  rt::MutexLock lock(mutex_);
  queues_[slot(method)].push_back(std::move(call));
}

void FaultScript::fail_next(SyncMethod method, grpc::StatusCode code, std::string message,
                            int times) {
  ScriptedCall call;
  call.times = times;
  call.status = grpc::Status(code, std::move(message));
  add(method, std::move(call));
}

void FaultScript::delay_next(SyncMethod method, std::chrono::milliseconds delay, int times) {
  ScriptedCall call;
  call.times = times;
  call.delay = delay;
  add(method, std::move(call));
}

void FaultScript::end_stream_after(SyncMethod method, std::size_t messages, grpc::Status status,
                                   int times) {
  ScriptedCall call;
  call.times = times;
  call.stop_after = messages;
  call.status = std::move(status);
  add(method, std::move(call));
}

void FaultScript::stall_after(SyncMethod method, std::size_t messages, int times) {
  ScriptedCall call;
  call.times = times;
  call.stop_after = messages;
  call.hold_open = true;
  add(method, std::move(call));
}

void FaultScript::lose_reply(SyncMethod method, grpc::Status status, int times) {
  // A cut after 0 messages sends none of the reply, and the non-OK status then ends a call the
  // server has already handled.
  end_stream_after(method, 0, std::move(status), times);
}

void FaultScript::after_handling(SyncMethod method, std::function<void()> hook, int times) {
  ScriptedCall call;
  call.times = times;
  call.after_handling = std::move(hook);
  add(method, std::move(call));
}

void FaultScript::drop_end_flag(SyncMethod method, int times) {
  ScriptedCall call;
  call.times = times;
  call.drop_end_flag = true;
  add(method, std::move(call));
}

void FaultScript::reply_raw(SyncMethod method, std::string bytes, int times) {
  ScriptedCall call;
  call.times = times;
  // A single message body, sent without parsing, so it may be malformed or over-size.
  call.replies = std::vector<std::string>{std::move(bytes)};
  add(method, std::move(call));
}

void FaultScript::reply_with(SyncMethod method, const google::protobuf::Message& message,
                             int times) {
  reply_raw(method, message.SerializeAsString(), times);
}

void FaultScript::trickle(SyncMethod method, const std::vector<const google::protobuf::Message*>& messages,
                          std::chrono::milliseconds interval, int times) {
  std::vector<std::string> replies;
  // Each message is serialized here, so later changes to the caller's messages do not alter the
  // scripted replies.
  for (const google::protobuf::Message* message : messages) replies.push_back(message->SerializeAsString());
  ScriptedCall call;
  call.times = times;
  call.replies = std::move(replies);
  call.reply_interval = interval;
  add(method, std::move(call));
}

void FaultScript::endless_pages(SyncMethod method, int times) {
  ScriptedCall call;
  call.times = times;
  // For any other method neither rewrite is set, and the entry only takes up `times` calls as
  // ordinary handled calls.
  if (method == SyncMethod::kListTree) {
    call.rewrite_requests = [](std::vector<std::string>& requests) {
      for (std::string& bytes : requests) {
        sync_pb::v1::ListTreeRequest request;
        if (!request.ParseFromString(bytes)) continue;
        // Without a page token, every request asks for the listing's first page.
        request.clear_page_token();
        bytes = request.SerializeAsString();
      }
    };
    // The counter sits behind a shared_ptr, so the copies of this function that take hands out
    // share it. Tokens therefore keep counting across all `times` calls (endless:0, endless:1,
    // ...), and the counter is atomic because those calls can run concurrently.
    auto pages = std::make_shared<std::atomic<uint64_t>>(0);
    call.rewrite_replies = [pages](std::vector<std::string>& replies) {
      for (std::string& bytes : replies) {
        sync_pb::v1::ListTreeResponse page;
        // Reply bytes that do not parse as a ListTreeResponse pass through unchanged.
        if (!page.ParseFromString(bytes)) continue;
        page.set_next_page_token("endless:" + std::to_string(pages->fetch_add(1)));
        bytes = page.SerializeAsString();
      }
    };
  }
  add(method, std::move(call));
}

// The copy is taken before the decrement and narrowed to one call. With a front entry of times 2,
// the first take leaves 1 stored, and the second take drops it to 0 and pops it.
std::optional<ScriptedCall> FaultScript::take(SyncMethod method) {
  rt::MutexLock lock(mutex_);
  auto& queue = queues_[slot(method)];
  if (queue.empty()) return std::nullopt;
  ScriptedCall call = queue.front();
  if (--queue.front().times <= 0) queue.pop_front();
  call.times = 1;
  return call;
}

std::size_t FaultScript::pending(SyncMethod method) const {
  rt::MutexLock lock(mutex_);
  std::size_t calls = 0;
  // For entries with times 2 and 3 queued, this reports 5 calls.
  for (const auto& entry : queues_[slot(method)]) calls += static_cast<std::size_t>(entry.times);
  return calls;
}

void FaultScript::clear() {
  rt::MutexLock lock(mutex_);
  for (auto& queue : queues_) queue.clear();
}

}  // namespace quenzil::testkit
