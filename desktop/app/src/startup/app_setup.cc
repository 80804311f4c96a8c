/*
 * Runs the shell's set-up steps in a fixed order: the single-instance check first, then the tray,
 * whose error is the only one that stops the rest, and the start-up task last.
 */
#include "app/src/startup/app_setup.h"

#include "app/src/startup/startup_task.h"

namespace quenzil::app {

base::Result<SetupOutcome> setup_app(SetupSteps& steps, std::span<const std::string> args) {
  if (!steps.acquire_single_instance()) return SetupOutcome::kHandedOver;
  steps.store_app_handle();
  steps.register_toast_app_id();
  QZ_TRY_VOID(steps.build_tray());
  steps.spawn_tray_status_task();
  steps.spawn_eviction_sweeper();
  steps.start_network_watch();
  steps.spawn_startup_task(minimized_flag(args));
  return SetupOutcome::kRunning;
}

}  // namespace quenzil::app
