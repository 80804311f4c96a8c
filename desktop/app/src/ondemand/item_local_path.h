// Where an item's bytes live below the sync folder. A path that came from the
// server (or from the item map, which holds the server's paths) only reaches
// the file system through this check, so a crafted path cannot make
// hydration write, or eviction delete, anything outside the sync folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace quenzil::app {

// `key` (leading "/" and "\" dropped) joined onto `root`. Refused with
// "unsafe item path '<key>': it would leave the sync folder" when nothing is
// left, when a "/"-separated component is empty, ".", ".." or holds "\" or
// ":", or when the joined path does not lie strictly below the root.
base::Result<std::filesystem::path> checked_item_path(const std::filesystem::path& root, std::string_view key);

}  // namespace quenzil::app
