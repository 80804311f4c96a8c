// libnotify behind NotificationBackend: the notifier's thread registers the
// application's name and shows each notification over the session bus.
#include <libnotify/notify.h>

#include <memory>
#include <string>

#include "app/src/notifications/desktop_notifier.h"

namespace quenzil::app {
namespace {

std::string take_message(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string message = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return message;
}

class LibnotifyBackend final : public NotificationBackend {
 public:
  ~LibnotifyBackend() override {
    if (initialized_) notify_uninit();
  }

  base::Status init(const std::string& app_name) override {
    if (!notify_init(app_name.c_str())) return base::fail("libnotify could not start");
    initialized_ = true;
    // Without a notification daemon every notification will fail; say so
    // once, at the start, rather than only with the first notification.
    char* name = nullptr;
    if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
      return base::fail("no notification daemon answers on the session bus");
    }
    g_free(name);
    return {};
  }

  base::Status show(const std::string& title, const std::string& body) override {
    if (!initialized_) return base::fail("libnotify is not running");
    const std::string markup = notification_body_markup(body);
    NotifyNotification* toast = notify_notification_new(title.c_str(), markup.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(toast, &error);
    g_object_unref(G_OBJECT(toast));
    if (!shown) return base::fail(take_message(error, "the notification service refused it"));
    return {};
  }

 private:
  bool initialized_ = false;
};

}  // namespace

std::string notification_body_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string markup(escaped);
  g_free(escaped);
  return markup;
}

std::unique_ptr<NotificationBackend> make_libnotify_backend() {
  return std::make_unique<LibnotifyBackend>();
}

}  // namespace quenzil::app
