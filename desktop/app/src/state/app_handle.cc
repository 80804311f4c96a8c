/*
 * Sends a JSON payload through AppHandle::emit_event as compact text. A failed send becomes a
 * throttled warning with its error chain and is never returned to the caller.
 */
#include "app/src/state/app_handle.h"

#include "base/json/writer.h"
#include "base/log/log.h"

namespace quenzil::app {

void emit_json_event(AppHandle& handle, std::string_view event,
                     const nlohmann::ordered_json& payload) {
  const base::Status sent = handle.emit_event(event, base::json::to_compact_text(payload));
  if (!sent) {
    QZ_LOG_WARN_THROTTLED("quenzil_tauri_lib::events", "event '{}' could not be sent: {}", event,
                          base::format_error_chain(sent.error()));
  }
}

}  // namespace quenzil::app
