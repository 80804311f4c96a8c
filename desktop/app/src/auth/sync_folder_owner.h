// The sync-folder owner marker, "sync_folder_owner" in the data folder: the
// user name and the sync folder the folder was last set up for, so files it
// holds for one user are not uploaded for another. The daemon records it at
// each session start and checks it at every wake-up. Blocking: callers on
// the runtime run these on the blocking pool. Each works on the marker given
// (sync_folder_owner_path of the data folder) through the FileSystem given.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/file_system.h"

namespace quenzil::app {

// `data_dir` joined with "sync_folder_owner".
std::filesystem::path sync_folder_owner_path(const std::filesystem::path& data_dir);

// Replaces the marker at `marker` with the user name, a line feed and the
// folder's path as text (bytes that are not UTF-8 as U+FFFD), nothing after.
// Never fails: the outcome is logged (INFO when written, WARN when not).
void record_sync_folder_owner(base::FileSystem& fs, const std::filesystem::path& marker,
                              const std::filesystem::path& sync_root, std::string_view username);

// True only when the marker records this very folder (byte for byte after
// trimming white space) for a user other than `username` (ASCII letters
// compared without case); then it logs a WARN. An absent, unreadable or
// malformed marker, another folder or the same user: false, silently.
bool check_sync_folder_owner(base::FileSystem& fs, const std::filesystem::path& marker,
                             const std::filesystem::path& sync_root, std::string_view username);

}  // namespace quenzil::app
