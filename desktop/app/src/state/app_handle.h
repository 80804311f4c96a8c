// The application's side of the desktop shell: what the rest of the client
// asks of the window, the web interface and the desktop. The shell that
// hosts the window implements it; tests use RecordingAppHandle
// (testkit/recording_app_handle.h). Every call returns at once: an event or
// a notification that cannot be delivered is the implementation's to drop.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quenzil::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event named `event` ("sync:status_changed", "sync:activity",
  // "auth:state_changed", "auth:browser_sign_in") with `payload_json`
  // (compact JSON) to every window of the web interface.
  virtual base::Status emit_event(std::string_view event, std::string_view payload_json) = 0;

  // Shows one desktop notification with a title and a body.
  virtual base::Status show_notification(std::string_view title, std::string_view body) = 0;

  // Opens `url` in the user's browser (the browser sign-in).
  virtual base::Status open_url(std::string_view url) = 0;
};

// Emits `payload` as compact JSON. A failure is dropped with a warning
// (throttled per call site of this function), never passed to the caller:
// no publisher of state fails because a window is closed.
void emit_json_event(AppHandle& handle, std::string_view event,
                     const nlohmann::ordered_json& payload);

}  // namespace quenzil::app
