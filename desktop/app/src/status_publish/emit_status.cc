#include "app/src/status_publish/emit_status.h"

namespace quenzil::app {

void emit_status(const StatusSnapshot& snapshot, AppHandle& handle, const AppState& state) {
  state.status->set(snapshot);
  emit_json_event(handle, "sync:status_changed", status_snapshot_json(snapshot));
}

}  // namespace quenzil::app
