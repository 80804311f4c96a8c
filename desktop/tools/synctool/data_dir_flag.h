// The data folder a tool command works on: --data-dir when given, else the
// client's own. The account and sign-in commands take it.
#pragma once

#include <filesystem>

#include "flags.h"

namespace quenzil::tools {

std::filesystem::path data_dir_flag(const Flags& flags);

}  // namespace quenzil::tools
