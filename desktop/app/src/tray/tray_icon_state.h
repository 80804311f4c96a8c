// The picture the notification-area icon shows, chosen from the published
// sync status and the pending conflicts. The status task picks it; the
// renderer draws it; the log names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/src/status/status_snapshot.h"

namespace quenzil::app {

enum class TrayIconState : uint8_t {
  kIdle = 0,
  kSyncing = 1,  // syncing or retrying; animated
  kPaused = 2,
  kError = 3,
  kConflict = 4,
  kOffline = 5,
};

// "Idle", "Syncing", "Paused", "Error", "Conflict", "Offline".
std::string_view tray_state_name(TrayIconState state);
// The state named `name` (exactly as tray_state_name writes it); none else.
std::optional<TrayIconState> tray_state_from_name(std::string_view name);

// Pending conflicts win over every other picture except errors: Error when
// the status reports errors, Conflict otherwise. Without one: idle → Idle,
// syncing or retrying → Syncing, has_errors → Error, offline → Offline,
// paused → Paused.
TrayIconState tray_state_for(SyncState status, bool conflict_pending);

}  // namespace quenzil::app
