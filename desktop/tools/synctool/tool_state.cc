#include "tool_state.h"

#include <memory>

namespace quenzil::tools {

app::AppState tool_app_state(const ToolContext& tool, std::filesystem::path data_dir) {
  // The tool's clock and file system live as long as the process.
  return app::AppState::create(std::shared_ptr<const base::Clock>(&tool.clock, [](const base::Clock*) {}),
                               base::unowned_file_system(tool.fs),
                               std::move(data_dir));
}

}  // namespace quenzil::tools
