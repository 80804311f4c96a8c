/*
 * Builds and runs the headless runtime. create fills in a default clock and file system and can
 * make the data folder. The constructor wires the provider pools, the app state and the session
 * runner together. start, or start_in_background, runs the startup task. stop, which the
 * destructor also runs, joins the startup thread before stopping the runner and the provider slot,
 * then drops the engine.
 */
#include "app/src/startup/app_runtime.h"

#include <optional>
#include <utility>

#include "app/src/daemon/session_assembly.h"
#include "app/src/paths/paths.h"
#include "app/src/startup/startup_task.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

// Used for both the provider pool and the provider-read pool.
constexpr size_t kProviderWorkers = 4;

// A provider runtime is built only when an on-demand platform was given; otherwise daemon_services
// gets none.
DaemonServices services_for(const HeadlessOptions& options, rt::TaskPool& pool, rt::TaskPool& read_pool,
                            const base::Clock& clock) {
  std::optional<cfapi::ProviderRuntime> provider_runtime;
  if (options.ondemand_platform != nullptr) {
    provider_runtime.emplace(cfapi::ProviderRuntime{*options.ondemand_platform, pool, read_pool, clock});
  }
  return daemon_services(std::move(provider_runtime), options.bridge);
}

}  // namespace

base::Result<std::unique_ptr<AppRuntime>> AppRuntime::create(std::shared_ptr<AppHandle> app,
                                                               HeadlessOptions options) {
  if (!options.clock) {
    // The system clock is not owned, so the no-op deleter keeps the shared_ptr from freeing it.
    // The constructor dereferences options.clock, so it relies on this default.
    options.clock = std::shared_ptr<const base::Clock>(&base::system_clock(), [](const base::Clock*) {});
  }
  if (!options.fs) {
    options.fs = base::unowned_file_system(base::posix_file_system());
  }
  // A failure to make the data folder is returned as the error, and no runtime is built.
  if (options.make_data_dir) QZ_TRY_VOID(ensure_private_dir(*options.fs, options.data_dir));
  return std::unique_ptr<AppRuntime>(new AppRuntime(std::move(app), std::move(options)));
}

// services_for is handed provider_pool_ and provider_read_pool_, so those two members have to be
// constructed before runner_.
AppRuntime::AppRuntime(std::shared_ptr<AppHandle> app, HeadlessOptions options)
    : app_(std::move(app)),
      provider_pool_("provider", kProviderWorkers),
      provider_read_pool_("provider-read", kProviderWorkers),
      state_(AppState::create(options.clock, options.fs, options.data_dir)),
      runner_(std::make_shared<SessionRunner>(
          options.daemon, services_for(options, provider_pool_, provider_read_pool_, *options.clock))) {
  // The state slots receive whether on-demand is available, the app handle and the runner as
  // session starter.
  state_.on_demand_available->store(options.ondemand_platform != nullptr);
  state_.app_handle_slot->set(app_);
  state_.session_starter->set(runner_);
}

AppRuntime::~AppRuntime() { stop(); }

void AppRuntime::start() {
  run_startup_task(app_, state_, /*minimized=*/true, StartupShell{}, *runner_);
}

void AppRuntime::start_in_background(StartupShell shell, bool minimized) {
  // The thread captures this, so the runtime has to outlive it; stop joins it.
  startup_ = rt::NamedThread("startup", [this, shell = std::move(shell), minimized](const rt::CancelToken&) {
    run_startup_task(app_, state_, minimized, shell, *runner_);
  });
}

void AppRuntime::stop() {
  // stopped_ makes stop run once, whether called directly or by the destructor.
  if (stopped_) return;
  stopped_ = true;
  // The startup task is joined first, so it has finished before the runner it drives is stopped. A
  // failed join is only logged.
  if (startup_.joinable()) {
    if (base::Status joined = startup_.join(); !joined) {
      QZ_LOG_WARN("quenzil_tauri_lib", "start-up task failed: {}", base::format_error_chain(joined.error()));
    }
  }
  runner_->stop(state_);
  state_.cfapi_provider_slot->stop();
  // The last handle of the engine closes the store.
  auto engine = std::exchange(*state_.engine->lock(), std::nullopt);
}

}  // namespace quenzil::app
