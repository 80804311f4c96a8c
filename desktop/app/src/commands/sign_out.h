// Signing out: get_sign_out_plan tells the preferences window, before it
// asks the user, whether signing out empties the sync folder and how many
// files there exist only on this computer; logout ends the session, takes
// down the on-demand provider, empties the sync folder in on-demand mode
// (keeping what the server does not hold unless asked), resets the local
// state with its files, deletes "auth.json" and tells the interface. In
// mirror mode the sync folder is left as it is: its files are full copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

struct SignOutPlan {
  bool clears_local_files = false;  // on-demand mode: the folder is emptied
  uint64_t local_only_count = 0;    // files the sign-out keeps unless told otherwise
  bool operator==(const SignOutPlan&) const = default;
};

// The paths (below the sync root, "/" between names) of the running
// engine's live items whose content the server holds: items with edits not
// yet sent (dirty, uploading, conflict, error) are left out, so a sign-out
// counts and keeps them as local only. Empty without an engine.
std::unordered_set<std::string> known_item_paths(const AppState& state);

// Whether the sign-out may empty `root`: an absolute path that is not the
// home folder, the data folder or a folder holding either, compared both by
// name and by the folders the names really are (device and inode, through
// any links, up every parent). Error: "refusing to empty <root>: <reason>".
base::Status check_emptiable_root(base::FileSystem& files, const std::filesystem::path& root,
                                  const std::filesystem::path& home, const std::filesystem::path& data_dir);

SignOutPlan get_sign_out_plan(const AppState& state);

// Errors: the reset's text, then the deletion of "auth.json"'s; the account
// stays held (and no event is sent) when either fails.
base::Status logout(const std::shared_ptr<AppHandle>& app, const AppState& state, bool delete_local_only);

// {"clearsLocalFiles", "localOnlyCount"}
nlohmann::ordered_json sign_out_plan_json(const SignOutPlan& plan);

}  // namespace quenzil::app
