// Which names in the sync folder the mirror-mode sync never reports or lists:
// the names it ignores, and the client's own scratch files. The watcher's
// classification and the local scan ask these.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/file_system.h"

namespace quenzil::app {

// Whether the final component of `path` is a name the sync ignores: one that
// begins with "." or "~$", ends with ".tmp", ".swp" (exact case) or "~", or
// is "desktop.ini", "thumbs.db" or "$recycle.bin" in any ASCII case. False
// when there is no final component, it is empty or it is not UTF-8. Only the
// final component counts: a file inside ".hidden/" is not ignored by this.
bool is_ignored_file_name(const std::filesystem::path& path);

// The same test on a name taken as text.
bool is_ignored_name_text(std::string_view name);

// Whether the watcher and the scan pass over `path`: an ignored name, or a
// part file the client made (also one a killed process left behind). The
// client's temporary files (".NAME.qztmp") are dot names and so ignored.
// Blocking: may read the file's extended attributes through `fs`.
bool is_never_reported(base::FileSystem& fs, const std::filesystem::path& path);

}  // namespace quenzil::app
