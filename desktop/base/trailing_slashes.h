// Texts and paths without the "/" they may end with: server addresses
// written with a final "/", folder keys of the item index, and a folder's
// path as a user typed it. One rule for every caller.
#pragma once

#include <filesystem>
#include <string_view>

namespace quenzil::base {

// `text` before its trailing "/"s: "a/b//" → "a/b", "///" → "".
constexpr std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A folder's path without its trailing "/"s, keeping the root itself:
// "/a/b/" → "/a/b", "//" → "/", "a/" → "a".
inline std::filesystem::path folder_path_without_trailing_slashes(const std::filesystem::path& path) {
  const std::string_view text = without_trailing_slashes(path.native());
  if (text.empty() && !path.empty()) return std::filesystem::path("/");
  return std::filesystem::path(text);
}

}  // namespace quenzil::base
