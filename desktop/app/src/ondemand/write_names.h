// How the writes made in the file manager name themselves: the split of a
// path as the provider reports it into parent folder and name, and the names
// under which their outcomes appear in the activity list. The backend's
// deletes, moves, uploads and creations use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

struct SplitPath {
  std::optional<std::string_view> parent;  // none: the path has no "/"
  std::string_view name;
};

// `path` without its leading "/" and "\".
std::string_view trim_leading_separators(std::string_view path);

// Split at the last "/" (a "\" stays part of its component).
SplitPath split_parent(std::string_view trimmed);

// A delete's or upload's name: the last component of the item's index path;
// else the last component of `local_path` split at "/" and "\" (trailing
// separators skipped), when given; else "a file".
std::string item_display_name(const AppState& state, std::string_view item_id,
                              std::optional<std::string_view> local_path = std::nullopt);

}  // namespace quenzil::app
