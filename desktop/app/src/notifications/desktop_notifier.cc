/*
 * Shows desktop notifications on a thread of their own, so callers never wait. show counts each
 * toast in queued_ and try_sends it on a bounded channel. The thread registers the app name with
 * the backend, then shows each toast, decrements queued_ and signals idle_ for await_idle. Toasts
 * refused by a full queue are counted in dropped_ and shown as one "and N more changes" summary
 * once the last queued toast is tried. mutex_ guards both counters.
 */
#include "app/src/notifications/desktop_notifier.h"

#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::app {
namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::notifications";

// "and 14 more changes", "and 1 more change".
std::string more_changes(size_t count) {
  // A count of 1 takes the singular; any other count, such as 14, takes "changes".
  return "and " + std::to_string(count) + (count == 1 ? " more change" : " more changes");
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string app_id,
                                 std::unique_ptr<NotificationBackend> backend,
                                 size_t queue_capacity)
    : backend_(std::move(backend)), app_name_(app_name) {
  auto [sender, receiver] = rt::make_channel<Toast>(queue_capacity);
  sender_.emplace(std::move(sender));
  // The thread captures this, so run works on backend_ and the counters. It starts only after
  // sender_ exists.
  thread_ = rt::NamedThread(
      "qz-notify", [this, receiver = std::move(receiver), app_name = std::move(app_name),
                    app_id = std::move(app_id)](const rt::CancelToken& stop) mutable {
        run(receiver, app_name, app_id, stop);
      });
}

DesktopNotifier::~DesktopNotifier() {
  // The stop is requested before the close, so a toast the thread receives afterwards is not
  // shown.
  thread_.request_stop();
  sender_->close();  // ends the thread's wait for the next notification
  base::ignore_result(thread_.join());
}

void DesktopNotifier::show(std::string title, std::string body) {
  {
    rt::MutexLock lock(mutex_);
    // Counted before the send because the thread may take the toast at once. await_idle therefore
    // cannot see zero while a toast is on its way.
    ++queued_;
  }
  const std::string shown_title = title;
  const rt::SendResult sent = sender_->try_send(Toast{std::move(title), std::move(body)});
  if (sent == rt::SendResult::kSent) return;
  {
    rt::MutexLock lock(mutex_);
    --queued_;
    // Only a full queue counts toward the summary; a closed channel is just logged.
    if (sent == rt::SendResult::kFull) ++dropped_;
    idle_.notify_all();
  }
  QZ_LOG_WARN_THROTTLED(kTarget, "notification '{}' failed: {}", shown_title,
                        sent == rt::SendResult::kFull ? "too many notifications waiting"
                                                      : "notifications are stopped");
}

bool DesktopNotifier::await_idle(std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  // Rechecks the predicate after each wake-up. It returns false when the timeout passes with
  // toasts still untried.
  return idle_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return queued_ == 0; });
}

void DesktopNotifier::run(rt::Receiver<Toast>& queue, const std::string& app_name,
                          const std::string& app_id, const rt::CancelToken& stop) {
  if (const base::Status registered = backend_->init(app_name); !registered) {
    QZ_LOG_WARN(kTarget, "could not register app id {} for notifications: {}", app_id,
                base::format_error_chain(registered.error()));
  }
  while (std::optional<Toast> toast = queue.recv()) {
    // Once a stop is requested, a received toast is not shown and the thread returns, leaving the
    // rest.
    if (stop.is_cancelled()) return;  // what is left is dropped
    if (const base::Status shown = backend_->show(toast->title, toast->body); !shown) {
      QZ_LOG_WARN(kTarget, "notification '{}' failed: {}", toast->title,
                  base::format_error_chain(shown.error()));
    }
    size_t dropped = 0;
    {
      rt::MutexLock lock(mutex_);
      // The last of the queue: what did not fit follows as one summary.
      if (queued_ == 1) dropped = std::exchange(dropped_, 0);
    }
    if (dropped > 0 && !stop.is_cancelled()) {
      if (const base::Status shown = backend_->show(app_name, more_changes(dropped)); !shown) {
        QZ_LOG_WARN(kTarget, "notification '{}' failed: {}", app_name, base::format_error_chain(shown.error()));
      }
    }
    // Decremented only after the summary, so await_idle also waits for the summary to be tried.
    rt::MutexLock lock(mutex_);
    --queued_;
    idle_.notify_all();
  }
}

}  // namespace quenzil::app
