// What every kept conflict of mirror mode shares, wherever it is found (the
// mirror pass meeting a local edit, an upload the server kept as a
// conflicted copy, the daemon's look at a new file whose name a colleague's
// file holds where its folder went): the copy's name beside the file, and
// the pending record the user sees with its "conflict_detected" entry and
// notification. Blocking, on the daemon's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// "<stem> (conflicted <date>)<ext>" beside `target` (conflict_copy.h), a
// name being taken when anything is there on disk (a dangling link too),
// unless it is `copy_here` (the copy's own bytes, there already), or when
// `also_taken` says so (a name the server's items hold).
std::filesystem::path local_conflict_copy_path(const AppState& state, const std::filesystem::path& target,
                                               const std::function<bool(const std::filesystem::path&)>& also_taken = {},
                                               const std::optional<std::filesystem::path>& copy_here = std::nullopt);

// The user's file under a conflicted-copy name beside `target` already:
// the first of the names local_conflict_copy_path gives today that holds a
// regular file (reached without a link) of just the bytes `sha256`, at a
// key below `root` that the manifest does not record. The folder's pass
// puts a file whose upload waits there when a colleague's file took its
// name (the server keeps that upload as the copy). Reads those files.
std::optional<std::filesystem::path> conflict_copy_held_already(const AppState& state,
                                                                const std::filesystem::path& root,
                                                                const std::filesystem::path& target,
                                                                std::string_view sha256);

// The conflict of the item `item_id` at `path`, whose local bytes now live
// at `copy` while `server_revision` is the server's version of the file: a
// pending record replacing the path's older ones (not saved here: the caller
// saves the list), the INFO line "conflict saved '<path>' → '<copy>'" and the
// "conflict_detected" entry, with its notification as the user's switches allow.
void record_kept_conflict(const AppState& state, const std::string& item_id, const std::string& path,
                          const std::string& server_revision, const std::filesystem::path& copy);

}  // namespace quenzil::app
