#include "app/src/ondemand/active_operation_guard.h"

#include <utility>

#include "app/src/status_publish/status_refresh.h"

namespace quenzil::app {

ActiveOperationGuard::ActiveOperationGuard(AppState state, OperationShown shown) : state_(std::move(state)) {
  // Asked also when others run: they may all be ones not shown yet.
  state_->active_operations->fetch_add(1);
  if (shown == OperationShown::kAtOnce) spawn_status_refresh(*state_);
}

ActiveOperationGuard::ActiveOperationGuard(ActiveOperationGuard&& other) noexcept
    : state_(std::exchange(other.state_, std::nullopt)) {}

ActiveOperationGuard::~ActiveOperationGuard() {
  if (!state_) return;
  if (state_->active_operations->fetch_sub(1) == 1) spawn_status_refresh(*state_);
}

}  // namespace quenzil::app
