// The log target of the commands the window and the tool run.
#pragma once

namespace quenzil::app {

inline constexpr const char* kCommandsLogTarget = "quenzil_tauri_lib::commands";

}  // namespace quenzil::app
