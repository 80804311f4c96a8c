// The live server-event bridge: the task that keeps the sync session's
// WebSocket to the server open, turns document and lock events into activity
// entries (log, "sync:activity", desktop notification), wakes the daemon
// after every document change, and reconnects with back-off after every
// failure or end. The daemon starts one per session with spawn_ws_bridge; it
// ends by itself once the session generation has moved on (tested before
// every attempt, after the handshake and after every message, so a
// superseded bridge closes its connection at once instead of acting for a
// signed-out account), or when its owner stops it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/src/paths/paths.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/ws_bridge/ws_connection.h"
#include "base/rt/cancel.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

inline constexpr const char* kWsBridgeLogTarget = "quenzil_tauri_lib::ws_bridge";

// The notification switches of each entry are read from the state's data
// folder ("settings.json").
struct WsBridgeOptions {
  // Trust for "wss" addresses; the system's roots unless a test adds its own.
  WsTlsOptions tls;
  // How long opening may take and how long a silent connection lives.
  WsTimeouts timeouts;
  // Called on the bridge's thread each time a connection has opened (the
  // developer tool tells a run that never connected from one that did).
  std::function<void()> on_connected;
};

// The task body. `ws_url` is a "ws://" or "wss://" address; the token goes
// as the subprotocol "bearer.<token>" and never into a log line. Waits run
// on `state.clock`. Returns when the generation is stale or `stop` ends.
void run_ws_bridge(std::shared_ptr<AppHandle> handle, AppState state, std::string username,
                   std::string ws_url, std::string bearer_token, uint64_t generation,
                   const rt::CancelToken& stop = {}, const WsBridgeOptions& options = {});

// Starts run_ws_bridge on the thread "ws-bridge" and returns at once. The
// bridge stops on its own when its session is superseded; dropping the
// handle stops it sooner (closing its connection) and waits for it, so the
// caller keeps the handle for as long as the session runs.
[[nodiscard]] rt::NamedThread spawn_ws_bridge(std::shared_ptr<AppHandle> handle, AppState state,
                                              std::string username, std::string ws_url,
                                              std::string bearer_token, uint64_t generation,
                                              WsBridgeOptions options = {});

}  // namespace quenzil::app
