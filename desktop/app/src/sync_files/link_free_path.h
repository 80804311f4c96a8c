// Whether a path below the sync folder may be written without leaving it
// through a link: a folder on the way down replaced by a symbolic link (to
// anywhere) would carry a write of the server's bytes out of the folder.
// The mirror pass, hydration in mirror mode and the daemon's start-up
// recovery check each target here before they write it. Blocking.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// Looks at each folder between `root` and `target`'s folder, top down,
// without following links: one that is a link fails with "refusing to write
// '<key>': <folder> is a link", anything else but a folder with "refusing to
// write '<key>': <folder> is not a folder". A folder that is missing ends
// the look (the writer makes it, and what is below it, as folders).
base::Status refuse_links_on_the_way(base::FileSystem& files, const std::filesystem::path& root,
                                     const std::filesystem::path& target, std::string_view key);

// The folders from just below `root` down to `target`'s folder, in order.
std::vector<std::filesystem::path> folders_between(const std::filesystem::path& root,
                                                   const std::filesystem::path& target);

}  // namespace quenzil::app
