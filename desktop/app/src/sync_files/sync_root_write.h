// Puts server content into the sync folder so that a file holds either its
// old bytes or the complete new ones, also after a power loss. The mirror
// pass and the start-up recovery write downloaded revisions with it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// Writes `data` to the file at `key` (a relative key, "/" separators) below
// `sync_root`, creating missing folders. A key that is not safe, or that
// names the sync folder itself, is refused with "refusing to write '<key>':
// the path leaves the sync folder" and nothing is created. The bytes go to
// ".<name>.qztmp" beside the target first (a dot name, so the watcher passes
// over it; a leftover is replaced by the next write of the same target).
// Everything goes through `fs`. Blocking: callers run it on the blocking
// pool.
base::Status write_file_atomically(base::FileSystem& fs, const std::filesystem::path& sync_root,
                                   std::string_view key, std::string_view data);

// What the temporary names of sync_root_temp_path end with.
inline constexpr std::string_view kDownloadTempSuffix = ".qztmp";

// The longest file name the file system takes, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// ".<file name>.qztmp" in the folder of `target`; for a name too long for
// that (above kMaxFileNameBytes), ".<16 hex digits>.qztmp", the digits the
// start of the name's SHA-256, so a leftover is still replaced by the next
// write of the same target.
std::filesystem::path sync_root_temp_path(const std::filesystem::path& target);

}  // namespace quenzil::app
