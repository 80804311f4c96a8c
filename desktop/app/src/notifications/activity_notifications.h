// Activity entries that become desktop notifications: files other people
// added, changed or deleted, their check-outs and check-ins, conflicts and
// sync errors, each as the user's switches in "settings.json" allow, read
// anew for every entry from the state's data folder. The daemon and the server-event bridge call
// notify_activity with entries they recorded; the sync code records through
// record_activity_and_notify (or emit_activity, the same with the daemon's
// argument order).
#pragma once

#include <optional>
#include <string>

#include "app/src/activity/activity_event.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"

namespace quenzil::app {

// Nothing for the user's own entries. Otherwise reads the switches from
// "settings.json" in `state.data_dir` (missing, unreadable or invalid: the
// defaults) and, when the entry's kind has a switch that is on, shows its
// notification.
void notify_activity(AppHandle& handle, const AppState& state, const ActivityEvent& entry);

// Records an entry made now (the next id, no user or space) and sends it to
// the web interface as "sync:activity"; no notification. Returns the entry.
ActivityEvent record_activity(AppHandle& handle, const AppState& state, ActivityKind kind, std::string file_name,
                              bool is_mine, std::optional<std::string> detail);

// record_activity, then notify_activity.
void record_activity_and_notify(AppHandle& handle, const AppState& state, ActivityKind kind,
                                std::string file_name, bool is_mine,
                                std::optional<std::string> detail);

inline void emit_activity(AppHandle& handle, const AppState& state, ActivityKind kind,
                          std::string file_name, std::optional<std::string> detail, bool is_mine) {
  record_activity_and_notify(handle, state, kind, std::move(file_name), is_mine, std::move(detail));
}

}  // namespace quenzil::app
