/*
 * Shows one notification through the handle and, if it fails, logs a warning with the error chain
 * instead of returning the failure.
 */
#include "app/src/notifications/show_toast.h"

#include "base/log/log.h"

namespace quenzil::app {

void show_toast(AppHandle& handle, std::string_view title, std::string_view body) {
  const base::Status shown = handle.show_notification(title, body);
  if (!shown) {
    QZ_LOG_WARN("quenzil_tauri_lib::notifications", "notification '{}' failed: {}", title,
                base::format_error_chain(shown.error()));
  }
}

}  // namespace quenzil::app
