// Local names that are never synced: hidden files, office lock files,
// editors' temporary and backup files and the folders' own metadata. The
// provider's close, rename and creation handling and the backend's
// creations skip them.
#pragma once

#include <string_view>

namespace quenzil::cfapi {

// Yes for a name that begins with "." or "~$", ends with ".tmp", ".swp"
// (lower case only) or "~", or is "desktop.ini", "thumbs.db" or
// "$recycle.bin" in any ASCII case. No for the empty name.
bool is_ignored_name(std::string_view name);

}  // namespace quenzil::cfapi
