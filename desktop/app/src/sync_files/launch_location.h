// Whether the program runs from a temporary launch location (a mounted disk
// image or a translocated copy) rather than an installed one. The start-up
// task asks before it sets up launch at login.
#pragma once

#include <optional>
#include <string_view>

namespace quenzil::app {

// True when `executable` (the running program's path) is unknown, begins
// with "/Volumes/" or contains "/AppTranslocation/".
bool is_translocated_path(std::optional<std::string_view> executable);

// is_translocated_path of the running program's path.
bool is_translocated();

}  // namespace quenzil::app
