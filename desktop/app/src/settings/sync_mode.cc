#include "app/src/settings/sync_mode.h"

namespace quenzil::app {

std::string_view sync_mode_json_text(SyncMode mode) {
  return mode == SyncMode::kMirror ? "mirror" : "onDemand";
}

std::string_view sync_mode_log_text(SyncMode mode) {
  return mode == SyncMode::kMirror ? "Mirror" : "OnDemand";
}

}  // namespace quenzil::app
