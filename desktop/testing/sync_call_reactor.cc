/*
 * Each call gets its own gRPC generic reactor, which deletes itself. The constructor finds the
 * method and starts a read. OnReadDone collects one message, or for client streaming every message
 * until the client's half-close. respond then checks the bearer, takes the method's scripted fault
 * and waits out any delay on an alarm. run builds the reply list from the script or the handler,
 * and write_next, send_next and OnWriteDone write it one message at a time, paced by alarms,
 * before Finish. delay_mutex_ orders OnCancel against the setting of alarms and the hold-open
 * stall.
 */
#include "testing/sync_call_reactor.h"

#include <algorithm>
#include <chrono>

#include "base/rt/mutex.h"
#include "testing/byte_buffers.h"
#include "testing/sync_service_handlers.h"

namespace quenzil::testkit {
namespace {

std::string to_string(const grpc::string_ref& text) { return {text.data(), text.size()}; }

}  // namespace

SyncCallReactor::SyncCallReactor(grpc::GenericCallbackServerContext* context,
                                 CallEnvironment& environment)
    : env_(environment) {
  record_.method_path = context->method();
  record_.method = method_from_path(record_.method_path);
  for (const auto& [key, value] : context->client_metadata()) {
    record_.metadata.emplace_back(to_string(key), to_string(value));
  }
  method_ = record_.method;
  // An unknown path is logged and finished without reading any request.
  if (!method_) {
    log_request();
    Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + record_.method_path));
    return;
  }
  kind_ = method_info(*method_).kind;
  StartRead(&incoming_);
}

void SyncCallReactor::OnReadDone(bool ok) {
  if (ok) {
    record_.messages.push_back(bytes_of(incoming_));
    incoming_.Clear();
    if (kind_ == CallKind::kClientStreaming) {
      StartRead(&incoming_);
    } else {
      respond();
    }
    return;
  }
  // For client streaming, a failed read marks the end of the request stream.
  if (kind_ == CallKind::kClientStreaming) {
    respond();
    return;
  }
  log_request();
  Finish(grpc::Status(grpc::StatusCode::INTERNAL, "the call carried no request message"));
}

void SyncCallReactor::respond() {
  log_request();
  // Checked before the fault script is consulted, so a rejected call never reaches it.
  if (grpc::Status status = env_.bearer.check(record_.metadata); !status.ok()) {
    Finish(status);
    return;
  }
  script_ = env_.faults.take(*method_);
  if (!script_ || script_->delay.count() <= 0) {
    run();
    return;
  }
  // The check of cancelled_ and the setting of the alarm share this lock with OnCancel. A cancel
  // is therefore either seen here or finds delay_set_ and cancels the alarm, whose callback then
  // gets fired false.
  rt::MutexLock lock(delay_mutex_);
  if (cancelled_) {
    Finish(grpc::Status::CANCELLED);
    return;
  }
  delay_set_ = true;
  delay_.Set(std::chrono::system_clock::now() + script_->delay, [this](bool fired) {
    if (fired) {
      run();
    } else {
      Finish(grpc::Status::CANCELLED);
    }
  });
}

void SyncCallReactor::run() {
  const std::vector<std::string>& requests = record_.messages;
  // There are three cases. Scripted replies replace the handler; a status without stop_after ends
  // the call without handling; otherwise the handler runs on the requests or on a rewritten copy.
  if (script_ && script_->replies) {
    replies_ = *script_->replies;
    final_status_ = script_->status.value_or(grpc::Status::OK);
  } else if (script_ && script_->status && !script_->stop_after) {
    Finish(*script_->status);
    return;
  } else {
    std::vector<std::string> rewritten;
    if (script_ && script_->rewrite_requests) {
      rewritten = requests;
      script_->rewrite_requests(rewritten);
    }
    CallReply reply = handle_sync_call(*method_, env_.model, rewritten.empty() ? requests : rewritten, env_.chunk_size);
    if (script_ && script_->after_handling) script_->after_handling();
    replies_ = std::move(reply.messages);
    final_status_ = std::move(reply.status);
    if (script_ && script_->rewrite_replies && final_status_.ok()) script_->rewrite_replies(replies_);
    if (script_ && final_status_.ok()) {
      if (script_->drop_end_flag && !replies_.empty()) clear_end_flag(*method_, replies_.back());
      if (script_->stop_after) {
        // For example, stop_after 2 with five handler replies sends two, then the script's status
        // or OK.
        replies_.resize(std::min(*script_->stop_after, replies_.size()));
        final_status_ = script_->status.value_or(grpc::Status::OK);
      }
    }
  }
  write_next();
}

void SyncCallReactor::write_next() {
  if (next_reply_ >= replies_.size()) {
    if (script_ && script_->hold_open) {
      rt::MutexLock lock(delay_mutex_);
      if (!cancelled_) {
        holding_ = true;
        return;
      }
    }
    Finish(final_status_);
    return;
  }
  // The first reply goes out at once; each later one waits reply_interval on a new alarm.
  if (script_ && script_->reply_interval.count() > 0 && next_reply_ > 0) {
    rt::MutexLock lock(delay_mutex_);
    if (cancelled_) {
      Finish(grpc::Status::CANCELLED);
      return;
    }
    pacing_.emplace_back().Set(std::chrono::system_clock::now() + script_->reply_interval, [this](bool fired) {
      if (fired) {
        send_next();
      } else {
        Finish(grpc::Status::CANCELLED);
      }
    });
    return;
  }
  send_next();
}

void SyncCallReactor::send_next() {
  outgoing_ = buffer_of(replies_[next_reply_++]);
  StartWrite(&outgoing_);
}

void SyncCallReactor::OnWriteDone(bool ok) {
  if (!ok) {
    Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the client went away"));
    return;
  }
  write_next();
}

void SyncCallReactor::OnCancel() {
  rt::MutexLock lock(delay_mutex_);
  cancelled_ = true;
  if (delay_set_) delay_.Cancel();
  // Only the newest pacing alarm can still be pending; the earlier ones have fired.
  if (!pacing_.empty()) pacing_.back().Cancel();
  if (holding_) {
    holding_ = false;
    Finish(grpc::Status::CANCELLED);
  }
}

void SyncCallReactor::log_request() {
  env_.log.record(record_);
  logged_ = true;
}

void SyncCallReactor::OnDone() {
  // record_end is called only for a logged call, matching the record made in log_request.
  if (logged_ && method_) env_.log.record_end(*method_);
  delete this;
}

}  // namespace quenzil::testkit
