/*
 * Splits provider paths and picks the names shown for writes. item_display_name prefers the item
 * index's name looked up by id. Without one it uses the local path's last component, and without
 * that a fixed phrase.
 */
#include "app/src/ondemand/write_names.h"

#include "app/src/state_services/item_index_services.h"

namespace quenzil::app {

std::string_view trim_leading_separators(std::string_view path) {
  const size_t start = path.find_first_not_of("/\\");
  // A path of only separators becomes empty, and "\\/Team" becomes "Team".
  return start == std::string_view::npos ? std::string_view() : path.substr(start);
}

SplitPath split_parent(std::string_view trimmed) {
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return SplitPath{.parent = std::nullopt, .name = trimmed};
  // A trailing slash leaves an empty name: "Team/Docs/" gives parent "Team/Docs" and name "".
  return SplitPath{.parent = trimmed.substr(0, slash), .name = trimmed.substr(slash + 1)};
}

std::string item_display_name(const AppState& state, std::string_view item_id,
                              std::optional<std::string_view> local_path) {
  if (std::optional<std::string> name = split_item_path_by_id(state, item_id)) return std::move(*name);
  if (local_path) {
    std::string_view path = *local_path;
    const size_t end = path.find_last_not_of("/\\");
    // For "/root/Team/folder//" the trailing slashes are cut before the split, giving "folder".
    // "///" has no other character and falls through to "a file".
    if (end != std::string_view::npos) {
      path = path.substr(0, end + 1);
      const size_t separator = path.find_last_of("/\\");
      return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
    }
  }
  return "a file";
}

}  // namespace quenzil::app
