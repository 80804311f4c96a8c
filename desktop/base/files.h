// Whole-file reads, durable atomic writes and folder creation, on a
// FileSystem. write_file_atomically is how the client writes every JSON file
// it keeps ("settings.json", "auth.json", "sync_manifest.json",
// "conflicts.json", the state file): a reader, or the disk after a crash,
// holds the old bytes or the new ones, never a mix and never nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::base {

// Replaces (or creates) `path` with `bytes`, exactly as a direct write would
// leave them: they go to a temporary file beside it, which is synced,
// renamed over `path`, and the folder is synced. The parent folder must
// exist. New files get mode 0600: the client's files hold tokens or file
// content. On failure `path` is as it was and no temporary file is left.
Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path,
                             std::string_view bytes);

// The whole content of `path`. Opening never waits on a FIFO.
Result<std::string> read_whole_file(FileSystem& fs, const std::filesystem::path& path);

// Creates `folder` and whichever of its parents are missing, each with
// `permissions` and synced into its parent. Folders that exist are left as
// they are; something else in the way is an error.
Status create_folders(FileSystem& fs, const std::filesystem::path& folder,
                      uint32_t permissions = 0700);

}  // namespace quenzil::base
