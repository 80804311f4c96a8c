// Desktop notifications on Linux, for the shell's application handle: a
// notification is handed to a sender thread and the caller goes on at once;
// the thread registers the application's name with the notification service
// and shows what it is handed. A missing notification daemon, a refused or
// undeliverable notification, or a full queue is a warning in the log,
// never an error for the caller and never fatal.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/rt/channel.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

// What shows the notifications; libnotify in the application, a stand-in in
// tests. Called only from the notifier's thread.
class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  // Registers the name the notifications appear under.
  virtual base::Status init(const std::string& app_name) = 0;
  virtual base::Status show(const std::string& title, const std::string& body) = 0;
};

// libnotify over the session bus.
std::unique_ptr<NotificationBackend> make_libnotify_backend();

// `text` as a notification body, which notification services read as
// markup: a file name such as "R&D <draft>.txt" shows as written instead of
// breaking the markup (and the notification with it).
std::string notification_body_markup(const std::string& text);

class DesktopNotifier {
 public:
  // `app_id` names the application in the registration warning.
  DesktopNotifier(std::string app_name, std::string app_id,
                  std::unique_ptr<NotificationBackend> backend, size_t queue_capacity = 16);
  // Stops the thread; notifications not yet shown are dropped.
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues the notification for the thread; never waits. A full queue
  // drops it with a warning and counts it for the summary.
  void show(std::string title, std::string body);

  // For tests: waits (in real time, at most `timeout`) until the thread has
  // tried everything queued so far, the summary included; whether it has.
  bool await_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Toast {
    std::string title;
    std::string body;
  };
  void run(rt::Receiver<Toast>& queue, const std::string& app_name, const std::string& app_id,
           const rt::CancelToken& stop);

  std::unique_ptr<NotificationBackend> backend_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar idle_;
  size_t queued_ GUARDED_BY(mutex_) = 0;  // handed over and not yet tried
  size_t dropped_ GUARDED_BY(mutex_) = 0;  // not queued since the last summary
  std::string app_name_;
  std::optional<rt::Sender<Toast>> sender_;
  rt::NamedThread thread_;  // last: stopped before the rest goes
};

}  // namespace quenzil::app
