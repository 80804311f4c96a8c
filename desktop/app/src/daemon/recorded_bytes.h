// Whether a file in the sync folder still holds the bytes the manifest
// recorded for it: the entry's stamp (size, time, inode) tells at once, else
// the file's hash. The daemon asks it of files the user moved, to tell a
// file only moved from one also edited.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/src/sync_files/manifest_entries.h"
#include "base/file_system.h"

namespace quenzil::app {

// Whether the file at `key` below `root` holds the entry's bytes. A
// folder's entry (no hash) asks nothing more; a path that cannot be read,
// or is not a regular file, does not.
bool holds_recorded_bytes(base::FileSystem& files, const std::filesystem::path& root, const std::string& key,
                          const ManifestEntry& entry);

// As holds_recorded_bytes, for the regular file at `key`: its stamp from the
// look before its bytes were read, when it holds the entry's bytes; none
// when it does not. A later look that finds another stamp finds a file
// written to since, whatever the bytes read said.
std::optional<LocalStamp> recorded_bytes_stamp(base::FileSystem& files, const std::filesystem::path& root,
                                               const std::string& key, const ManifestEntry& entry);

// The stamp of the regular file at `path`; none for anything else.
std::optional<LocalStamp> local_stamp(base::FileSystem& files, const std::filesystem::path& path);

}  // namespace quenzil::app
