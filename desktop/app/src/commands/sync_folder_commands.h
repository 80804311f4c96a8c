// The account's two choices that decide what is synced where: the sync
// folder (get_sync_folder, set_sync_folder) and the spaces
// (set_selected_spaces from the setup wizard, update_selected_spaces from
// the Spaces view). A change on a fully set-up account throws the local
// sync state away and starts a new session, so that the server is listed
// afresh for the new folder or spaces. Values are stored as the interface
// sends them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

struct SyncFolderInfo {
  std::string path;     // the folder as text (bytes that are not UTF-8 replaced)
  std::string display;  // display_path: "~/Quenzil" under the home folder
  bool operator==(const SyncFolderInfo&) const = default;
};

// None when signed out.
std::optional<SyncFolderInfo> get_sync_folder(const AppState& state);

// Stores and saves the folder, puts its display form into the status
// ("sync:status_changed") and sends "auth:state_changed"; an on-demand
// provider serving another folder is stopped first, so it never goes on
// serving the old one. On a fully set-up account it then resets the local
// state (activity cleared, no files deleted) and starts a new session.
// The empty path is stored (no folder chosen); any other must be absolute,
// free of NUL and of "." and ".." pieces. Errors (nothing changed): "the
// sync folder must be an absolute path: <path>", "the sync folder's path
// must not contain a NUL character", "the sync folder's path must not
// contain "." or "..": <path>"; "not authenticated"; the save's ("failed to write auth config
// to <path>"; the new folder stays in memory); the reset's.
base::Status set_sync_folder(const std::shared_ptr<AppHandle>& app, const AppState& state,
                             const std::filesystem::path& folder);

// Stores and saves the list (order and repeats kept); nothing else.
// Errors: "not authenticated"; the save's.
base::Status set_selected_spaces(const AppState& state, std::vector<std::string> space_ids);

// As set_selected_spaces; then on a fully set-up account a reset (activity
// cleared) and a new session, otherwise one wake-up of the daemon.
base::Status update_selected_spaces(const std::shared_ptr<AppHandle>& app, const AppState& state,
                                    std::vector<std::string> space_ids);

// {"path", "display"}; null when none.
nlohmann::ordered_json sync_folder_info_json(const std::optional<SyncFolderInfo>& info);

}  // namespace quenzil::app
