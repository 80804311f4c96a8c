// The set-up step of the application, written once for every shell: the
// window program calls setup_app from its main loop with steps that act on
// the desktop; tests record them. The steps run in a fixed order, and a
// failing step stops the ones after it.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace quenzil::app {

// What setup_app asks of the shell, in the order it asks. Each runs on the
// shell's main thread and returns at once (the single-instance check only
// connects and writes on loopback).
class SetupSteps {
 public:
  virtual ~SetupSteps() = default;

  // False when another instance of this user took the hand-over: this
  // process must end with exit code 0 and nothing else runs.
  virtual bool acquire_single_instance() = 0;
  // Stores the shell's handle in the state (the first one stays).
  virtual void store_app_handle() = 0;
  // The name desktop notifications appear under.
  virtual void register_toast_app_id() = 0;
  // The notification-area icon and its menu. An error here is fatal.
  virtual base::Status build_tray() = 0;
  virtual void spawn_tray_status_task() = 0;
  virtual void spawn_eviction_sweeper() = 0;
  virtual void start_network_watch() = 0;
  // Starts the start-up task off the main thread and returns.
  virtual void spawn_startup_task(bool minimized) = 0;
};

enum class SetupOutcome { kRunning, kHandedOver };

// Runs the steps in order with `minimized` read from `args` (the program's
// path first). kHandedOver: another instance answered and nothing after the
// check ran. An error of build_tray is returned at once; the shell then
// ends the process with "Failed to setup app: {}".
base::Result<SetupOutcome> setup_app(SetupSteps& steps, std::span<const std::string> args);

}  // namespace quenzil::app
