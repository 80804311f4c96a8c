/*
 * Holds the tray menu's fixed entry table and dispatches a chosen item id to the matching action.
 * The pause item is the exception: it toggles the shared paused flag and relabels itself.
 */
#include "app/src/tray/tray_menu.h"

#include <array>

#include "app/src/status_publish/pause_switch.h"

namespace quenzil::app {

namespace {

// The separators share the id "separator", so ids are not unique. The dispatcher ignores
// separators just as it ignores unknown ids.
constexpr std::array<TrayMenuEntry, 8> kEntries = {{
    {"open", "Open Quenzil"},
    {"separator", ""},
    {"sync_now", "Sync Now"},
    {"pause_resume", kPauseSyncLabel},
    {"separator", ""},
    {"force_full_resync", "Force Full Resync"},
    {"separator", ""},
    {"quit", "Quit Quenzil"},
}};

// An empty std::function is skipped, so an action left unset does nothing.
void run(const std::function<void()>& action) {
  if (action) action();
}

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kEntries; }

void on_tray_menu_item(std::string_view item_id, const AppState& state, TrayIndicator& indicator,
                       const TrayActions& actions) {
  if (item_id == "open") {
    run(actions.show_main_window);
  } else if (item_id == "sync_now") {
    run(actions.sync_now);
  } else if (item_id == "pause_resume") {
    // The new value is the opposite of the flag, so a pause made elsewhere is undone correctly.
    // The new label names what the next click will do.
    const bool pause = !state.paused->load();
    set_paused(state, pause);
    indicator.set_item_label(item_id, pause ? kResumeSyncLabel : kPauseSyncLabel);
  } else if (item_id == "force_full_resync") {
    run(actions.force_full_resync);
  } else if (item_id == "quit") {
    run(actions.quit);
  }
}

}  // namespace quenzil::app
