/*
 * Names an explorer placement for logs and builds the icon resource string a sync root shows.
 */
#include "sync-client-windows-cfapi/src/provider_config.h"

#include <filesystem>
#include <optional>

#include "base/own_executable.h"

namespace quenzil::cfapi {

std::string_view debug_text(ExplorerPlacement placement) {
  switch (placement) {
    case ExplorerPlacement::ThisPc: return "ThisPc";
    case ExplorerPlacement::PaneRoot: return "PaneRoot";
  }
  // Only a value naming neither placement gets here, since the switch has no default.
  return "unknown";
}

std::string executable_icon_resource() {
  const std::optional<std::filesystem::path> exe = base::own_executable();
  if (!exe) return {};
  return exe->string() + ",0";
}

}  // namespace quenzil::cfapi
