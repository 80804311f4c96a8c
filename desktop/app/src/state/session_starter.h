// How code below the daemon starts a sync session: the commands that sign
// in, change the sync folder, the spaces or the mode (spawn_daemon) ask the
// process's session starter, which the start-up installs in the state
// (AppState::session_starter) and which owns every session's supervisor
// until it ends. A process without one (a tool that runs no sessions)
// starts none.
#pragma once

#include <cstdint>
#include <memory>

#include "app/src/auth/auth_config.h"
#include "app/src/state/app_handle.h"

namespace quenzil::app {

struct AppState;

class SessionStarter {
 public:
  virtual ~SessionStarter() = default;

  // Runs a session of `auth` on `state` with generation `generation`
  // (already moved to by the caller) and downloads limited to
  // `download_limit` bytes per second (0: none) under its supervisor, and
  // returns at once. A session started before keeps running until its
  // generation is stale. The starter keeps no copy of the state beyond the
  // session's own threads.
  virtual void start(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth,
                     uint64_t download_limit, uint64_t generation) = 0;
};

}  // namespace quenzil::app
