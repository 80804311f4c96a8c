#include "app/src/ondemand/provider_writes.h"

#include <memory>

#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/placement_rules.h"

namespace quenzil::app {

std::string item_operation_key(std::string_view item_id) {
  std::string key = "item:";
  key += item_id;
  return key;
}

std::string create_operation_key(std::string_view path) {
  std::string key = "create:";
  key += path;
  return key;
}

void record_provider_write(std::string display_name, const AppState& state, std::string_view key,
                           std::optional<std::string> error, bool conflicted) {
  const std::optional<std::shared_ptr<AppHandle>> handle = state.app_handle_slot->get();
  if (!handle) return;
  if (!error) {
    state.failing_provider_writes->lock()->erase(std::string(key));
    if (conflicted) {
      record_activity_and_notify(**handle, state, ActivityKind::kConflictDetected, std::move(display_name),
                                 /*is_mine=*/false, std::nullopt);
    }
    return;
  }
  {
    // The insert decides: of two failures at once, only one reports.
    auto failing = state.failing_provider_writes->lock();
    if (!failing->emplace(key).second) return;
  }
  record_activity_and_notify(**handle, state, ActivityKind::kSyncError, std::move(display_name),
                             /*is_mine=*/false, placement_error_message(*error));
}

}  // namespace quenzil::app
