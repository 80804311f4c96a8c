// Whole-file reads, and writes so that readers see either the old bytes or the
// new ones, never a mix, and that survive a power loss once they returned: a
// temporary file in the same folder, fsync, rename, fsync of the folder. The
// engine's state-file save, every JSON file the client writes and the server
// files it puts into the sync folder go through it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace quenzil::base {

struct AtomicWriteOptions {
  // The temporary file's path, in the target's folder; by default a fresh
  // unique name that is removed again when the write fails. A fixed name is
  // replaced by the next write of the same target, and is left behind by a
  // failed one.
  std::optional<std::filesystem::path> temp_path;
};

// Replaces (or creates) `path` with `bytes`. The parent folder must exist.
// New files get mode 0600: the client's files hold tokens or file content.
// Errors name the step and its paths ("failed to write tmp file <temp>",
// "failed to rename <temp> → <path>", "failed to flush folder <folder>")
// with the operating system's text as the cause.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options = {});

// The whole content of `path`.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quenzil::base
