/*
 * Maps a SyncMode to the mode a session runs in and to its two spellings.
 */
#include "app/src/settings/sync_mode.h"

namespace quenzil::app {

SyncMode effective_sync_mode(SyncMode requested, bool on_demand_available) {
  // Only on-demand without an on-demand service is downgraded; mirror always stays mirror.
  return requested == SyncMode::kOnDemand && !on_demand_available ? SyncMode::kMirror : requested;
}

std::string_view sync_mode_json_text(SyncMode mode) {
  // Any value other than kMirror is written as onDemand.
  return mode == SyncMode::kMirror ? "mirror" : "onDemand";
}

std::string_view sync_mode_log_text(SyncMode mode) {
  return mode == SyncMode::kMirror ? "Mirror" : "OnDemand";
}

}  // namespace quenzil::app
