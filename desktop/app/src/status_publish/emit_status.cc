#include "app/src/status_publish/emit_status.h"

namespace quenzil::app {

void emit_status(const StatusSnapshot& snapshot, AppHandle& handle, const AppState& state) {
  emit_status_made([&] { return snapshot; }, handle, state);
}

void emit_status_made(const std::function<StatusSnapshot()>& make, AppHandle& handle, const AppState& state) {
  // Sent under the lock, as the status refresh sends its changes: the
  // events go out in the order the status changed.
  auto status = state.status->lock();
  *status = make();
  emit_json_event(handle, "sync:status_changed", status_snapshot_json(*status));
}

}  // namespace quenzil::app
