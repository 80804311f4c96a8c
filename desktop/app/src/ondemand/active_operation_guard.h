// One running on-demand operation (an open read session, an upload or a
// creation made in the file manager), counted in the state's
// `active_operations` for as long as the guard lives. The status refresh
// shows "syncing" while the count is above 0, so the guard asks for one when
// the count leaves 0 and when it comes back to it. The backend keeps one per
// open read session; the write operations hold one around their server work.
#pragma once

#include <optional>

#include "app/src/state/app_state.h"

namespace quenzil::app {

class ActiveOperationGuard {
 public:
  explicit ActiveOperationGuard(AppState state);
  ~ActiveOperationGuard();
  ActiveOperationGuard(ActiveOperationGuard&& other) noexcept;
  ActiveOperationGuard& operator=(ActiveOperationGuard&&) = delete;
  ActiveOperationGuard(const ActiveOperationGuard&) = delete;
  ActiveOperationGuard& operator=(const ActiveOperationGuard&) = delete;

 private:
  std::optional<AppState> state_;  // none once moved from
};

}  // namespace quenzil::app
