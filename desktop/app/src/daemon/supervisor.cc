/*
 * Keeps one session's daemon running. Each failed start is logged and published to the app as an
 * offline status, then the loop waits on the state's `reconnect_now` notifier before running
 * again. `run_daemon_supervisor` keeps the back-off in a local across tries.
 * `spawn_daemon_supervisor` moves the session into a named thread that runs the same loop.
 */
#include "app/src/daemon/supervisor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/src/daemon/cycle_status.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/daemon_run.h"
#include "app/src/paths/paths.h"
#include "app/src/status_publish/emit_status.h"
#include "app/src/status/status_snapshot.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

void publish_unreachable(const DaemonSession& session, const base::Error& failure) {
  StatusSnapshot offline = StatusSnapshot::fresh(*session.state.clock);
  offline.state = SyncState::kOffline;
  offline.last_error = std::string(kUnreachableText) + ": " + failure.message();
  offline.sync_root_display = display_path(session.auth.sync_root);
  emit_status(offline, *session.app, session.state);
}

}  // namespace

void run_daemon_supervisor(const DaemonSession& session) {
  const rt::CancelToken stop = session.stop_token();
  std::chrono::seconds backoff = kFirstBackoff;
  for (;;) {
    base::Status ran = run_daemon(session);
    // A successful run ends the loop. So does a failed one whose session is no longer current,
    // with no log line or status.
    if (ran || !session.is_current()) return;
    QZ_LOG_ERROR(kDaemonLogTarget, "daemon could not start: {}; retrying in {}s",
                 base::format_error_chain(ran.error()), backoff.count());
    publish_unreachable(session, ran.error());
    // The wait counts on the state's clock, so a test clock drives it. The session's stop token
    // ends the wait early.
    const rt::NotifyWait waited = session.state.reconnect_now->wait_for(
        *session.state.clock, static_cast<uint64_t>(std::chrono::milliseconds(backoff).count()), stop);
    if (waited == rt::NotifyWait::kCancelled || !session.is_current()) return;
    // A wait that timed out doubles the back-off up to the cap: 5, 10, 20, 40, 60, 60 s. A
    // notification starts it again at 5 s.
    backoff = waited == rt::NotifyWait::kNotified ? kFirstBackoff : std::min(backoff * 2, kLongestBackoff);
  }
}

rt::NamedThread spawn_daemon_supervisor(DaemonSession session) {
  // The thread's own token goes unused. Stopping comes only through the session's stop token and
  // generation.
  return rt::NamedThread("daemon", [session = std::move(session)](const rt::CancelToken&) { run_daemon_supervisor(session); });
}

}  // namespace quenzil::app
