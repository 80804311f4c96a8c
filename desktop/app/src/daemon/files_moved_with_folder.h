// Files that left with a folder the user moved here after the folder's pass
// had followed a colleague's move or rename of them in the manifest only
// (the file was gone from its old name by then). The watcher's record of
// the folder's move calls it once the move is queued.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// For each file the folder's pass found gone below `from`
// (gone_before_server_moves) that stands unedited at its place below `to`
// (the bytes the manifest recorded for that revision): the manifest entry
// of that revision goes back to the file's old key below `from`, as for
// any file the folder's move took along, and the file's note goes. The
// server's answer to the move records it below `to`, and the folder's next
// pass renames the file after its item, to where the colleague put it;
// with the entry at the item's new path, the walk for unknown files took it
// for one the user had moved there, and moved the item back. Meanwhile the
// user's changes of the file find the item by that key, as the key the
// server still has for the file's place here; recorded at its place below
// `to`, the file was tied to no item until the move was answered, and a
// rename of it went up as a new file. A file edited, another file recorded
// at its old key, or a file not there, is left as it was. The manifest,
// and then the notes, are saved when an entry moved; a failed save is a
// WARN line (what failed stays in memory). Blocking (reads the files);
// takes the manifest's lock and that of the notes, each alone.
void record_files_moved_with_folder(const AppState& state, const std::filesystem::path& sync_root,
                                    std::string_view from, std::string_view to);

}  // namespace quenzil::app
