// What one sync session is made of, as the supervisor hands it to each run
// of the daemon: the shell's handle, the sign-in the session was started
// with, its fixed settings, the shared application state, its generation,
// and what the process gives the session to run on. Plain values and
// shared handles: copied freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/src/auth/auth_config.h"
#include "app/src/daemon/daemon_config.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/state/session_generation.h"
#include "app/src/ws_bridge/ws_bridge.h"
#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// How a file of the sync folder becomes a queued upload: the local change
// handling (handle_local_change), called by the cycle on the daemon's
// thread for a changed file, an untracked file renamed into place and a
// discovered file, with the file's absolute path and its key. True when an
// upload was queued or a queued one took the newer content; false when the
// file needs none (or is gone, or is no regular file); an error the cycle
// reports for that file. Blocking; takes the engine's lock itself.
using QueueLocalFile = std::function<base::Result<bool>(const AppState& state, const engine::SharedEngine& engine,
                                                        const std::filesystem::path& path, std::string_view key)>;

// What the process gives every session to run on.
struct DaemonServices {
  // The on-demand file service and the pools a provider runs on; they
  // outlive every session. None: on-demand mode has no provider here, and
  // the session says so and goes on without one.
  std::optional<cfapi::ProviderRuntime> provider_runtime;
  // How the live-event bridge connects (trust, time limits, where the
  // notification switches are read).
  WsBridgeOptions bridge;
  // None: files are not handed over (the cycle logs each one it skips).
  QueueLocalFile queue_local_file;
};

struct DaemonSession {
  std::shared_ptr<AppHandle> app;
  // The sign-in captured when the session was made. A sign-in changed
  // later is taken up by a new session; only the provider start reads the
  // current one.
  AuthConfig auth;
  DaemonConfig config;
  AppState state;
  uint64_t generation = 0;
  DaemonServices services;

  bool is_current() const { return is_current_session(state, generation); }
  // Ends when the session is superseded (advance_session_generation).
  rt::CancelToken stop_token() const { return session_stop_token(state, generation); }
  // The download limit in bytes per second (0: none) for the next pass:
  // the one the user set since the session began, else the session's own.
  uint64_t download_limit_now() const {
    const uint64_t shared = state.bandwidth_limits->get().download_bps;
    return shared != 0 ? shared : config.download_limit;
  }
};

}  // namespace quenzil::app
