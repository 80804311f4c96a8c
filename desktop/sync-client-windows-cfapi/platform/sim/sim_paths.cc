/*
 * Reads Windows-style paths purely as text, with no filesystem access. parse_platform_path is the
 * core: local_path, path_components and platform_form build on it, and the other helpers work on
 * the '/'-joined relative form that join_relative produces.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_valid_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise be
    // negative, count as a control character, and "é ü.doc" would be refused.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<PlatformPath> parse_platform_path(std::string_view path) {
  PlatformPath out;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    // Clearing bit 0x20 upper-cases an ASCII letter, so 'd' (0x64) becomes 'D' (0x44).
    out.drive = static_cast<char>(path[0] & ~0x20);
    path.remove_prefix(2);
  } else if (path.empty() || !is_separator(path[0])) {
    return std::nullopt;
  }
  std::size_t at = 0;
  // The `<=` gives one last pass for a component with no separator after it. When the path ends in
  // a separator, that pass sees an empty part, and the part is dropped.
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      // ".." at the top is dropped rather than refused, so "/..\\..\\etc" reads as {"etc"}.
      if (!out.components.empty()) out.components.pop_back();
    } else if (!part.empty() && part != ".") {
      out.components.emplace_back(part);
    }
    at = end + 1;
  }
  return out;
}

std::optional<std::filesystem::path> local_path(std::u16string_view path) {
  const auto text = path_from_utf16(path);
  if (!text) return std::nullopt;
  const auto parsed = parse_platform_path(*text);
  if (!parsed || parsed->drive) return std::nullopt;
  // Only a drive-less full path is accepted. "\\tmp\\x" becomes "/tmp/x", and "\\" alone becomes
  // "/".
  return std::filesystem::path("/" + join_relative(parsed->components));
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  const auto parsed = parse_platform_path(path.native());
  // A path that parse_platform_path refuses, such as a relative one, yields no components rather
  // than an error.
  return parsed ? parsed->components : std::vector<std::string>{};
}

std::string join_relative(const std::vector<std::string>& components, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < components.size(); ++i) {
    if (!out.empty()) out += '/';
    out += components[i];
  }
  return out;
}

std::u16string platform_form(const std::filesystem::path& root, std::string_view relative) {
  std::string text;
  for (const auto& component : path_components(root)) {
    text += '\\';
    text += component;
  }
  if (!relative.empty()) {
    text += '\\';
    // The relative part is kept as given, with each '/' turned into '\\' and no further parsing.
    for (const char c : relative) text += c == '/' ? '\\' : c;
  }
  // With no root components and no relative part, the result is the bare separator "\\".
  if (text.empty()) text.push_back('\\');
  return path_to_utf16(text);
}

std::string parent_of(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string last_component(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

bool is_at_or_below(std::string_view relative, std::string_view folder) {
  if (folder.empty()) return true;
  // The character right after the prefix must be '/', which is why "ab" is not below "a". An empty
  // folder stands for the root, so every path is below it.
  return relative == folder ||
         (relative.size() > folder.size() && relative.starts_with(folder) && relative[folder.size()] == '/');
}

}  // namespace quenzil::cfapi::platform
