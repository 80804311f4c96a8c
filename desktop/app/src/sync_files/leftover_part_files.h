// The part files (and the temporary files of mirror downloads) that
// downloads interrupted by the end of the process left in the sync folder.
// The start of a session clears them before anything downloads again: a
// leftover nothing would write again (its file deleted or moved on the
// server meanwhile) would otherwise stay for good, hidden, and keep its
// folder from going when the server deletes that.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/file_system.h"

namespace quenzil::app {

// Deletes the client's own part files anywhere under `sync_root`: regular
// files carrying the part-file mark whose name is one a download of the
// target the mark names gets (part_file_path's, "<stem>.<8 hex>.qzpart",
// or a mirror download's sync_root_temp_path ".<name>.qztmp").
// Unmarked files, whatever their name, a marked file whose name no longer
// fits its mark (renamed by its user) and everything behind a symbolic link
// are left alone; so, on a file system that keeps no marks, is every file.
// Blocking; everything goes through `files`. Gives the number removed; a
// folder that cannot be read or a file that cannot be removed is logged and
// skipped.
size_t remove_leftover_part_files(base::FileSystem& files, const std::filesystem::path& sync_root);

}  // namespace quenzil::app
