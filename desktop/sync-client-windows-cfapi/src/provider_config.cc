#include "sync-client-windows-cfapi/src/provider_config.h"

#include <filesystem>
#include <system_error>

namespace quenzil::cfapi {

std::string_view debug_text(ExplorerPlacement placement) {
  switch (placement) {
    case ExplorerPlacement::ThisPc: return "ThisPc";
    case ExplorerPlacement::PaneRoot: return "PaneRoot";
  }
  return "unknown";
}

std::string executable_icon_resource() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.string() + ",0";
}

}  // namespace quenzil::cfapi
