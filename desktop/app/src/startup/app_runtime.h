// The application without a window: its state over one data folder, the
// session runner and the pools an on-demand provider runs on, the status
// refresh, and the start-up task. `quenzil-synctool app` and the browser
// test host run it; the window program runs the same pieces beside its
// window. Its end is clean: the running session is superseded, every
// thread it started is joined, the provider stopped and the state store
// closed.
#pragma once

#include <filesystem>
#include <memory>

#include "app/src/daemon/daemon_config.h"
#include "app/src/daemon/session_runner.h"
#include "app/src/state/app_handle.h"
#include "app/src/startup/startup_task.h"
#include "app/src/state/app_state.h"
#include "app/src/ws_bridge/ws_bridge.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/named_thread.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/platform.h"

namespace quenzil::app {

struct HeadlessOptions {
  // The whole data folder, absolute; made (0700) when missing, unless
  // make_data_dir is false (the window program makes it itself and runs
  // on, saving nothing, when it cannot).
  std::filesystem::path data_dir;
  bool make_data_dir = true;
  std::shared_ptr<const base::Clock> clock;  // null: the system's
  std::shared_ptr<base::FileSystem> fs;      // null: the operating system's
  // The settings of every session (tests shorten the poll).
  DaemonConfig daemon;
  // The on-demand file service (open_on_demand_service); none: on-demand
  // mode is not available, and sessions run in mirror mode. Must outlive
  // the application.
  cfapi::platform::Platform* ondemand_platform = nullptr;
  WsBridgeOptions bridge;
};

class AppRuntime {
 public:
  // The state, with `app` as its shell's handle (so status refreshes reach
  // it) and the session runner as its session starter. Nothing runs yet.
  static base::Result<std::unique_ptr<AppRuntime>> create(std::shared_ptr<AppHandle> app,
                                                           HeadlessOptions options);
  // stop().
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // The start-up task (minimized: no window to show); returns once the
  // session of a set-up account is running.
  void start();
  // The start-up task with a shell's window and launch-at-login entry, on
  // a thread of its own ("startup") so the shell's main thread goes on;
  // stop() waits for it. Once.
  void start_in_background(StartupShell shell, bool minimized);
  // Supersedes the running session, joins every supervisor, stops the
  // provider and lets go of the engine, which closes the store. A second
  // call does nothing.
  void stop();

  const AppState& state() const { return state_; }

 private:
  AppRuntime(std::shared_ptr<AppHandle> app, HeadlessOptions options);

  const std::shared_ptr<AppHandle> app_;
  // The provider's pools outlive the state, whose slot may hold a provider.
  rt::TaskPool provider_pool_;
  rt::TaskPool provider_read_pool_;
  const AppState state_;
  const std::shared_ptr<SessionRunner> runner_;
  rt::NamedThread startup_;
  bool stopped_ = false;
};

}  // namespace quenzil::app
