// The shapes the server's tree allows, checked before a creation is sent:
// only workspaces stand at the top level, a workspace holds folders and not
// files, and a folder below a workspace holds files or subfolders, never
// both. Also the short message shown in the activity list for a failed
// write, when its error text holds one the user can act on. The on-demand
// creations and moves, the mirror-mode change queue and the activity record
// of failed writes call them; none calls the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

inline constexpr std::string_view kTopLevelText =
    "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.";
inline constexpr std::string_view kWorkspaceFileText =
    "Files must be uploaded into a folder, not directly into a workspace";
inline constexpr std::string_view kHasSubfoldersText =
    "This folder already contains subfolders. Upload the file into one of the existing subfolders, "
    "or create a new subfolder to upload into.";
inline constexpr std::string_view kHasFilesText =
    "This folder already contains files. Create the subfolder one level up (in the parent folder) "
    "instead \u2014 a folder cannot contain both files and subfolders.";

// "Quenzil could not match <parent> to a synced server folder. ..."
std::string could_not_match_text(std::string_view parent_path);

// Whether a new file (or folder, `is_folder`) may go into the folder
// `parent_item_id`: the refusal text, or nothing. A parent the index does
// not know, or one that is not a folder, is left to the server. The parent
// and its children are read in two index lookups.
std::optional<std::string_view> check_placement(const AppState& state, std::string_view parent_item_id,
                                                bool is_folder);

// The item id of the server folder at `parent_path` (relative, either
// separator, found as the provider's lookups find it). Fails with the
// top-level text for the sync root itself, and with the could-not-match
// text, naming the path as given, when the index has no folder record of
// its own there.
base::Result<std::string> resolve_parent_folder_item(const AppState& state, std::string_view parent_path);

// Why a file or folder called `name` (its bytes as the local file system
// has them) cannot go to the server, where every client must be able to
// use it: a name that is not UTF-8 text, or one Windows refuses
// (cfapi::find_name_fault). The text names it and says why, as in
//   Quenzil cannot sync "back\slash.txt": its name holds "\", which
//   Windows does not allow in names. Rename it to sync it.
// (or "its name holds a control character, ...", "its name ends in a dot
// or a space, which Windows does not allow", "\"CON\" is a device name on
// Windows", "its name is not valid UTF-8 text"). Nothing for a name every
// client can use (and for the empty name, which is no file's).
std::optional<std::string> name_refusal(std::string_view name);

// What to show for a failed write's error text: the server's own message of
// a FailedPrecondition refusal (not one about expected revisions), else the
// first placement text the error holds, alone, or a name refusal from its
// start to the end of the text; nothing otherwise.
std::optional<std::string> placement_error_message(std::string_view error_text);

// The text shown for a change the server refused for good: the server's own
// words when a call's status text carries a FailedPrecondition refusal
// (placement_error_message), rather than the status text; any other text
// as it is.
std::string shown_failure_text(std::string_view error_text);

// Whether a failure to give the server a local file or folder lasts: the
// server refused it for good (a final gRPC status, as the sync pass counts
// them), or the placement rules or a name that cannot go to the server
// did. The item is then not tried again until it changes. Every other
// failure passes: the could-not-match text too, as the folder may yet come
// from the server.
bool is_lasting_failure(const base::Error& failure);

}  // namespace quenzil::app
