/*
 * Runs a full resync for the tray menu; only when it fails does it log a warning and show a
 * notification carrying the error's message.
 */
#include "app/src/tray/tray_tasks.h"

#include "app/src/notifications/show_toast.h"
#include "base/log/log.h"

namespace quenzil::app {

void tray_force_full_resync_task(AppHandle& app, const std::function<base::Status()>& resync) {
  const base::Status outcome = resync();
  if (outcome) return;
  QZ_LOG_WARN("quenzil_tauri_lib::tray", "force full resync from tray failed: {}", outcome.error().message());
  show_toast(app, "Couldn't start a full resync", outcome.error().message());
}

}  // namespace quenzil::app
