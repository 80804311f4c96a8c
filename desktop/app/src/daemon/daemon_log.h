// The log targets of the sync daemon's lines: its start, cycle, supervisor
// and the handling of a refused sign-in.
#pragma once

namespace quenzil::app {

inline constexpr const char* kDaemonLogTarget = "quenzil_tauri_lib::daemon";
// The lines about the on-demand provider the session starts and feeds.
inline constexpr const char* kCfApiProviderLogTarget = "quenzil_tauri_lib::cfapi_provider";

}  // namespace quenzil::app
