// One running on-demand operation (an open read session, an upload or a
// creation made in the file manager, a close the provider was told of and
// has yet to take up), counted in the state's `active_operations` for as
// long as the guard lives. The status refresh shows "syncing" while the
// count is above 0, so the guard asks for one as it starts (unless it is
// shown only when published) and when the count comes back to 0. The
// backend keeps one per open read session; the write operations hold one
// around their server work.
#pragma once

#include <cstdint>
#include <optional>

#include "app/src/state/app_state.h"

namespace quenzil::app {

enum class OperationShown : uint8_t {
  // Its start asks for a status refresh: "syncing" shows at once.
  kAtOnce,
  // Its start asks for none: it counts in every status published while it
  // runs, but one that ends with nothing done shows nowhere. For a close
  // the provider is told of: most have nothing to send (the provider's own
  // handles among them).
  kWhenPublished,
};

class ActiveOperationGuard {
 public:
  explicit ActiveOperationGuard(AppState state, OperationShown shown = OperationShown::kAtOnce);
  ~ActiveOperationGuard();
  ActiveOperationGuard(ActiveOperationGuard&& other) noexcept;
  ActiveOperationGuard& operator=(ActiveOperationGuard&&) = delete;
  ActiveOperationGuard(const ActiveOperationGuard&) = delete;
  ActiveOperationGuard& operator=(const ActiveOperationGuard&) = delete;

 private:
  std::optional<AppState> state_;  // none once moved from
};

}  // namespace quenzil::app
