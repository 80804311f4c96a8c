// The log target of the passes that apply the server's changes: they are
// the daemon's lines.
#pragma once

namespace quenzil::app {

inline constexpr const char* kApplyLogTarget = "quenzil_tauri_lib::daemon";

}  // namespace quenzil::app
