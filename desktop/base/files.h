// Whole-file reads, and writes so that readers see either the old bytes or the new
// ones, never a mix (a temporary file in the same folder, fsync, rename). The
// engine's state-file save uses it, as does every JSON file the client writes.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace quenzil::base {

// Replaces (or creates) `path` with `bytes`. The parent folder must exist.
// New files get mode 0600: the client's files hold tokens or file content.
// Errors name the path and carry the operating system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path`.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quenzil::base
