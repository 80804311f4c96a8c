// Whether a file in the sync folder still holds the bytes the manifest
// recorded for it: the entry's stamp (size, time, inode) tells at once, else
// the file's hash. The daemon asks it of files the user moved, to tell a
// file only moved from one also edited.
#pragma once

#include <filesystem>
#include <string>

#include "app/src/sync_files/manifest_entries.h"
#include "base/file_system.h"

namespace quenzil::app {

// Whether the file at `key` below `root` holds the entry's bytes. A
// folder's entry (no hash) asks nothing more; a path that cannot be read,
// or is not a regular file, does not.
bool holds_recorded_bytes(base::FileSystem& files, const std::filesystem::path& root, const std::string& key,
                          const ManifestEntry& entry);

}  // namespace quenzil::app
