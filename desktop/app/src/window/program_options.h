// The window program's own words on its command line: "--data-dir DIR", the
// whole data folder as the developer tool takes it (a client of its own
// beside the user's). "--minimized" is setup_app's; every other word is left
// to GTK. run_app reads them first of all.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace quenzil::app {

inline constexpr const char* kProgramUsage = "usage: quenzil [--minimized] [--data-dir DIR] [--help] [--version]";

struct ProgramOptions {
  // None: the user's own ($XDG_DATA_HOME/Quenzil).
  std::optional<std::filesystem::path> data_dir;
  // "--help" (or "-h") or "--version" anywhere: print that and end, before
  // anything needs a display.
  bool help = false;
  bool version = false;
};

// `args` as main received them, the program's path first. Errors: "flag
// --data-dir needs a value", "flag --data-dir given more than once".
base::Result<ProgramOptions> read_program_options(std::span<const std::string> args);

}  // namespace quenzil::app
