// How the simulator reads the paths and names it is given: which names the
// service accepts, how a full path in platform form splits into components,
// and the platform form of an item under a sync root. Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzil::cfapi::platform {

// A name the service accepts for one item: not empty, not "." or "..", no
// control character and none of \ / : * ? " < > |.
bool is_valid_name(std::string_view name);

// A full path in platform form, read lexically: an optional drive letter,
// then components split at "\" and "/", with "." dropped and ".." taking
// the previous component away (never climbing above the top).
struct PlatformPath {
  std::optional<char> drive;  // upper case
  std::vector<std::string> components;
};

// Nothing for a path that is not full (neither a drive letter nor a leading
// separator).
std::optional<PlatformPath> parse_platform_path(std::string_view path);

// A full local path in platform form (no drive letter) as the key form of
// a sync root: "/" and the components; nothing for anything else.
std::optional<std::filesystem::path> local_path(std::u16string_view path);

// The components of an absolute local path, read the same way.
std::vector<std::string> path_components(const std::filesystem::path& path);

// "a/b/c" from {"a", "b", "c"}, starting at `first`.
std::string join_relative(const std::vector<std::string>& components, std::size_t first = 0);

// The full platform form of `relative` under `root`: the root's own path
// with "\" separators and no drive letter, then "\" and the relative path.
std::u16string platform_form(const std::filesystem::path& root, std::string_view relative);

// The parent of a relative path ("" for an item directly in the root) and
// its last component.
std::string parent_of(std::string_view relative);
std::string last_component(std::string_view relative);

// True when `relative` is `folder` itself or lies below it.
bool is_at_or_below(std::string_view relative, std::string_view folder);

}  // namespace quenzil::cfapi::platform
