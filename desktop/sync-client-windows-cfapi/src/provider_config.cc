#include "cfapi/provider_config.h"

namespace quenzil::cfapi {

std::string_view debug_text(ExplorerPlacement placement) {
  switch (placement) {
    case ExplorerPlacement::ThisPc: return "ThisPc";
    case ExplorerPlacement::PaneRoot: return "PaneRoot";
  }
  return "unknown";
}

}  // namespace quenzil::cfapi
