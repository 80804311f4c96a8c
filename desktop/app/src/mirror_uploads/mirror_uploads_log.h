// The log target of the handling of local changes in mirror mode: they are
// the daemon's lines.
#pragma once

namespace quenzil::app {

inline constexpr const char* kMirrorUploadsLogTarget = "quenzil_tauri_lib::daemon";

}  // namespace quenzil::app
