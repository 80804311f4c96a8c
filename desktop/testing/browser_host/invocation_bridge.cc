/*
 * Turns each page call, given as JSON text, into one answer sent through the call's callback, and
 * records the call for tests. Calls with "op" are answered locally from a queue of folder answers.
 * Calls with "cmd" go through parts_.dispatch with a host from parts_.make_host, unless a test has
 * set that command to fail. Every answer passes through answer, which parks it while its command
 * is held until release_newest or release_all sends it. unanswered_ rises on each invoke and falls
 * in send_now, so it counts the calls not yet answered, held ones included.
 */
#include "testing/browser_host/invocation_bridge.h"

#include <algorithm>
#include <utility>

namespace quenzil::testkit {

using Json = nlohmann::ordered_json;

namespace {

// Error answers have the form {"err": text}; successes use {"ok": value}.
std::string error_body(std::string_view text) {
  Json body;
  body["err"] = std::string(text);
  return body.dump();
}

}  // namespace

InvocationBridge::InvocationBridge(Parts parts) : parts_(std::move(parts)) {}

void InvocationBridge::invoke(std::string_view body, SendAnswer send) {
  Json message = Json::parse(body, nullptr, false);
  {
    rt::MutexLock lock(mutex_);
    // Counted before any check, so every path below must end in send_now, either directly or
    // through a later release.
    unanswered_++;
  }
  // Unparsable text is discarded and is not an object, so it also lands here.
  if (!message.is_object()) return send_now(error_body("the call is not a JSON object"), send);
  const std::string label = message.value("label", std::string("main"));

  if (message.contains("op")) {
    Json record;
    record["op"] = message["op"];
    if (message.contains("title")) record["title"] = message["title"];
    record["label"] = label;
    std::optional<std::string> path;
    {
      rt::MutexLock lock(mutex_);
      invocations_.push_back(std::move(record));
      // A queued answer is taken for any op before the op is checked, so an unknown op also uses
      // one up.
      if (!folder_answers_.empty()) {
        path = std::move(folder_answers_.front());
        folder_answers_.pop_front();
      }
    }
    if (message["op"] != "pick_folder") return send_now(error_body("unknown operation"), send);
    Json reply;
    // With the queue empty, or with nullopt queued, the pick answers {"ok":null}.
    reply["ok"] = path ? Json(*path) : Json(nullptr);
    return send_now(reply.dump(), send);
  }

  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    return send_now(error_body("the call names no command"), send);
  }
  std::string cmd = message["cmd"].get<std::string>();
  std::optional<Json> args;
  // Absent and null args both mean no arguments; the record then shows {}.
  if (message.contains("args") && !message["args"].is_null()) args = message["args"];
  std::optional<std::string> failure;
  {
    Json record;
    record["cmd"] = cmd;
    record["args"] = args ? *args : Json::object();
    record["label"] = label;
    rt::MutexLock lock(mutex_);
    invocations_.push_back(std::move(record));
    if (auto it = failing_.find(cmd); it != failing_.end()) failure = it->second;
  }
  // A forced failure still goes through answer, so holding the command delays it too.
  if (failure) return answer(cmd, error_body(*failure), send);
  // The callback captures this, so the bridge must outlive every call still running; an ok
  // answer's text is inserted as raw JSON, so text 42 gives {"ok":42}.
  auto host = parts_.make_host(label, [this, cmd, send](app::CommandAnswer answer) {
    if (answer.ok) {
      this->answer(cmd, "{\"ok\":" + answer.text + "}", send);
    } else {
      this->answer(cmd, error_body(answer.text), send);
    }
  });
  parts_.dispatch(cmd, std::move(args), std::move(host));
}

void InvocationBridge::answer(const std::string& cmd, std::string body, SendAnswer send) {
  {
    rt::MutexLock lock(mutex_);
    // While cmd is held, the body and the callback are parked, and the call stays counted as
    // unanswered.
    if (holding_.contains(cmd)) {
      held_.push_back(Held{cmd, std::move(body), std::move(send)});
      return;
    }
  }
  send_now(body, send);
}

// send runs outside the lock; the count drops only after the answer has been sent.
void InvocationBridge::send_now(const std::string& body, const SendAnswer& send) {
  send(body);
  rt::MutexLock lock(mutex_);
  unanswered_--;
}

Json InvocationBridge::invocations() const {
  rt::MutexLock lock(mutex_);
  return invocations_;
}

size_t InvocationBridge::unanswered() const {
  rt::MutexLock lock(mutex_);
  return unanswered_;
}

void InvocationBridge::queue_folder_answer(std::optional<std::string> path) {
  rt::MutexLock lock(mutex_);
  folder_answers_.push_back(std::move(path));
}

void InvocationBridge::fail(std::string cmd, std::optional<std::string> text) {
  rt::MutexLock lock(mutex_);
  if (text) {
    failing_.insert_or_assign(std::move(cmd), std::move(*text));
  } else {
    failing_.erase(cmd);
  }
}

void InvocationBridge::hold(std::string cmd) {
  rt::MutexLock lock(mutex_);
  holding_.insert(std::move(cmd));
}

size_t InvocationBridge::held(std::string_view cmd) const {
  rt::MutexLock lock(mutex_);
  return static_cast<size_t>(std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.cmd == cmd; }));
}

void InvocationBridge::release_newest(std::string_view cmd) {
  std::optional<Held> newest;
  {
    rt::MutexLock lock(mutex_);
    // Scans from the back for the latest answer of cmd; std::next(it).base() is the forward
    // iterator to that same element. The hold stays on, so later answers are still parked.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      if (it->cmd != cmd) continue;
      newest = std::move(*it);
      held_.erase(std::next(it).base());
      break;
    }
  }
  if (newest) send_now(newest->body, newest->send);
}

void InvocationBridge::release_all(std::string_view cmd) {
  std::vector<Held> released;
  {
    rt::MutexLock lock(mutex_);
    // Lifting the hold first means answers delivered after this are sent at once; stable_partition
    // keeps other commands' answers in order at the front and the released ones in arrival order.
    if (auto it = holding_.find(cmd); it != holding_.end()) holding_.erase(it);
    auto keep = std::stable_partition(held_.begin(), held_.end(), [&](const Held& h) { return h.cmd != cmd; });
    std::move(keep, held_.end(), std::back_inserter(released));
    held_.erase(keep, held_.end());
  }
  // Sent after the lock is released, oldest first.
  for (const Held& h : released) send_now(h.body, h.send);
}

}  // namespace quenzil::testkit
