// The log target of the sync daemon's lines: its start, cycle, supervisor
// and the handling of a refused sign-in.
#pragma once

namespace quenzil::app {

inline constexpr const char* kDaemonLogTarget = "quenzil_tauri_lib::daemon";

}  // namespace quenzil::app
