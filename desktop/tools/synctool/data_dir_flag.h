// The data folder a tool command works on: --data-dir when given, else the
// client's own ($XDG_DATA_HOME/Quenzil, else ~/.local/share/Quenzil). It is
// the whole data folder: the state database, the manifest, "auth.json" and
// every other file of the command land in it. Made absolute against the
// working folder first, so nothing a command does later depends on where it
// stands. The commands that write into it then make it, or close an existing
// one to other users, with app::ensure_private_dir.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "command_line.h"

namespace quenzil::tools {

// The folder `given` names, or the client's own when none is given.
base::Result<std::filesystem::path> data_dir_option(const std::optional<std::string>& given);

// The optional flag, as the commands that take it declare it.
inline constexpr FlagForm kDataDirFlag{.name = "--data-dir"};

// data_dir_option of the flag "--data-dir" (its last value).
base::Result<std::filesystem::path> data_dir_flag(const Arguments& args);

}  // namespace quenzil::tools
