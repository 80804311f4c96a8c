// The notification-area menu: its eight entries, top to bottom, and what
// choosing each one does. The indicator builds its menu from
// tray_menu_entries() and passes every choice, by item id, to
// on_tray_menu_item on the thread that owns the menu; the handler never
// waits (work goes to the state's task pool through the actions).
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "app/src/state/app_state.h"
#include "app/src/tray/tray_indicator.h"

namespace quenzil::app {

inline constexpr std::string_view kTrayIconId = "main_tray";
inline constexpr std::string_view kPauseSyncLabel = "Pause Sync";
inline constexpr std::string_view kResumeSyncLabel = "Resume Sync";

struct TrayMenuEntry {
  std::string_view id;     // "separator" for a separator
  std::string_view label;  // empty for a separator
  bool is_separator() const { return id == "separator"; }
};

// "open" "Open Quenzil", separator, "sync_now" "Sync Now", "pause_resume"
// "Pause Sync", separator, "force_full_resync" "Force Full Resync",
// separator, "quit" "Quit Quenzil".
std::span<const TrayMenuEntry> tray_menu_entries();

// What the menu starts; the program supplies them. Each returns at once
// (tasks are spawned, window operations posted).
struct TrayActions {
  std::function<void()> show_main_window;   // "Open Quenzil"
  std::function<void()> sync_now;           // spawns tray_sync_now_task
  std::function<void()> force_full_resync;  // spawns tray_force_full_resync_task
  std::function<void()> quit;               // exits the application with code 0
};

// The handler of a menu choice. "pause_resume" decides by the `paused`
// flag, not by its label: when set, it clears the flag, wakes the daemon
// once (kept if busy) and relabels the item "Pause Sync"; when clear, it
// sets the flag and relabels the item "Resume Sync" (the daemon sees the
// flag at its next round). Unknown ids do nothing.
void on_tray_menu_item(std::string_view item_id, const AppState& state, TrayIndicator& indicator,
                       const TrayActions& actions);

}  // namespace quenzil::app
