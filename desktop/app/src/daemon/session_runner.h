// The process's owner of sync sessions: runs each session's supervisor on a
// thread of its own and joins it once the session is over, so no session
// thread outlives the process's state. The start-up installs one in the
// state as its SessionStarter (spawn_daemon starts sessions through it) and
// stops it at the end, which ends the running session and joins every
// supervisor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/state/session_starter.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

class SessionRunner final : public SessionStarter {
 public:
  // `config`: the fixed settings of every session (its download limit is
  // replaced by each start's); `services`: what every session runs on.
  SessionRunner(DaemonConfig config, DaemonServices services);
  // stop().
  ~SessionRunner() override;
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  // Publishes the status of a session that has not reported yet (syncing,
  // no counts; nothing while paused) and starts the session's supervisor
  // on the thread "daemon". The new thread
  // first waits for the supervisors started before (their sessions are
  // stale and let go at once), so one session at a time holds the store.
  void start(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth, uint64_t download_limit,
             uint64_t generation) override EXCLUDES(mutex_);

  // Ends the running session (the state's generation moves on) and joins
  // every supervisor. Blocking; nothing runs afterwards unless start() is
  // called again.
  void stop(const AppState& state) EXCLUDES(mutex_);
  // Joins every supervisor without ending a session: waits until they end.
  void join() EXCLUDES(mutex_);

 private:
  const DaemonConfig config_;
  const DaemonServices services_;
  rt::Mutex mutex_;
  std::shared_ptr<rt::NamedThread> latest_ GUARDED_BY(mutex_);  // it joins those before it
};

}  // namespace quenzil::app
