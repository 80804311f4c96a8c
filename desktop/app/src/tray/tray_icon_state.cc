/*
 * Converts tray states to and from their display names through a single table. It also picks the
 * tray state from the sync status and whether any conflict is pending.
 */
#include "app/src/tray/tray_icon_state.h"

#include <array>
#include <utility>

namespace quenzil::app {

namespace {

constexpr std::array<std::pair<TrayIconState, std::string_view>, 6> kNames = {{
    {TrayIconState::kIdle, "Idle"},
    {TrayIconState::kSyncing, "Syncing"},
    {TrayIconState::kPaused, "Paused"},
    {TrayIconState::kError, "Error"},
    {TrayIconState::kConflict, "Conflict"},
    {TrayIconState::kOffline, "Offline"},
}};

}  // namespace

// A linear search of the table. A value outside the enumerators falls back to "Idle".
std::string_view tray_state_name(TrayIconState state) {
  for (const auto& [value, name] : kNames) {
    if (value == state) return name;
  }
  return "Idle";
}

// Only an exact, case-sensitive match succeeds.
std::optional<TrayIconState> tray_state_from_name(std::string_view name) {
  for (const auto& [value, text] : kNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

TrayIconState tray_state_for(SyncState status, bool conflict_pending) {
  if (conflict_pending) {
    // A pending conflict hides every status except errors.
    return status == SyncState::kHasErrors ? TrayIconState::kError : TrayIconState::kConflict;
  }
  switch (status) {
    case SyncState::kIdle:
      return TrayIconState::kIdle;
    case SyncState::kSyncing:
    // A retrying status also shows the animated Syncing picture.
    case SyncState::kRetrying:
      return TrayIconState::kSyncing;
    case SyncState::kHasErrors:
      return TrayIconState::kError;
    case SyncState::kOffline:
      return TrayIconState::kOffline;
    case SyncState::kPaused:
      return TrayIconState::kPaused;
  }
  // Reached only for a SyncState value outside its enumerators.
  return TrayIconState::kIdle;
}

}  // namespace quenzil::app
