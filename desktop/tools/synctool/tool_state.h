// The application state the commands that run the client's services (the
// sign-ins, the live-event bridge, on-demand mode) build once at their start.
#pragma once

#include <filesystem>

#include "app/src/state/app_state.h"
#include "command.h"

namespace quenzil::tools {

// A fresh state on the tool's clock and file system, with `data_dir` (an
// absolute path: data_dir_flag.h) as its data folder.
app::AppState tool_app_state(const ToolContext& tool, std::filesystem::path data_dir);

}  // namespace quenzil::tools
