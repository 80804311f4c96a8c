#include "app/src/daemon/session_runner.h"

#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/daemon/supervisor.h"
#include "app/src/paths/paths.h"
#include "app/src/state/session_generation.h"
#include "app/src/status_publish/emit_status.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// A supervisor that ended by an escaped exception has nobody left to tell
// but the log.
void join_supervisor(rt::NamedThread& supervisor) {
  if (base::Status joined = supervisor.join(); !joined) {
    QZ_LOG_WARN(kDaemonLogTarget, "sync daemon supervisor failed: {}", base::format_error_chain(joined.error()));
  }
}

}  // namespace

SessionRunner::SessionRunner(DaemonConfig config, DaemonServices services)
    : config_(std::move(config)), services_(std::move(services)) {}

SessionRunner::~SessionRunner() { join(); }

void SessionRunner::start(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth,
                          uint64_t download_limit, uint64_t generation) {
  // Until the session's first report nothing is known of the folder: the
  // status says it is being synced, never that all is done.
  if (app && !state.paused->load()) {
    emit_status(StatusSnapshot::starting(*state.clock, display_path(auth.sync_root)), *app, state);
  }
  DaemonConfig config = config_;
  config.download_limit = download_limit;
  DaemonSession session = make_session(std::move(app), state, std::move(auth), generation, config, services_);
  rt::MutexLock lock(mutex_);
  // Each supervisor joins the one before it, which joined its own
  // predecessor: a chain, so the latest handle reaches them all.
  latest_ = std::make_shared<rt::NamedThread>(
      "daemon", [before = std::move(latest_), session = std::move(session)](const rt::CancelToken&) mutable {
        if (before) join_supervisor(*before);
        before.reset();
        run_daemon_supervisor(session);
      });
}

void SessionRunner::stop(const AppState& state) {
  advance_session_generation(state);
  state.daemon_wake->notify_waiters();
  join();
}

void SessionRunner::join() {
  std::shared_ptr<rt::NamedThread> latest;
  {
    rt::MutexLock lock(mutex_);
    latest = std::move(latest_);
  }
  if (latest) join_supervisor(*latest);
}

}  // namespace quenzil::app
