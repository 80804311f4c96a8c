// The activity feed and the conflicts as the web interface sees them:
// get_recent_activity and get_activity_since read the activity log,
// list_conflicts lists the pending conflicts, dismiss_conflict marks one
// resolved and saves the list, open_conflict_in_folder shows the folder of
// one in the file manager. A conflict is named by its file name, matched
// ignoring ASCII case against the pending records in order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/activity/activity_event.h"
#include "app/src/sync_files/conflict_records.h"
#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"
#include "base/error.h"

namespace quenzil::app {

inline constexpr size_t kRecentActivityCount = 50;

// The 50 newest entries, newest first.
std::vector<ActivityEvent> get_recent_activity(const AppState& state);
// Every entry whose id is greater than `since_id`, newest first.
std::vector<ActivityEvent> get_activity_since(const AppState& state, uint64_t since_id);

// One view per pending conflict, in the order they were recorded.
std::vector<ConflictView> list_conflicts(const AppState& state);

// Marks resolved every record with the path of the first pending match,
// then saves "conflicts.json" in the data folder. Errors: "no conflict found
// for <file_name>", the save's ("failed to write conflicts.json"); the
// records stay resolved in memory when the save fails.
base::Status dismiss_conflict(const AppState& state, std::string_view file_name);

// Opens, through `host`, the folder under the sync root that holds the
// first pending match: only an existing folder, and only one the record's
// path keeps inside the sync root. Errors: "no conflict found for
// <file_name>", "not authenticated", "refusing to open the folder of
// '<path>': it is not inside the sync folder", "<folder> is not an
// existing folder", the host's text.
base::Status open_conflict_in_folder(const AppState& state, CommandHost& host,
                                     std::string_view file_name);

nlohmann::ordered_json activity_events_json(const std::vector<ActivityEvent>& events);
// [{"fileName", "conflictedCopyName", "detectedAt"}, ...]
nlohmann::ordered_json conflict_views_json(const std::vector<ConflictView>& views);

}  // namespace quenzil::app
