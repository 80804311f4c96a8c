/*
 * Implements the path helpers by string work alone, treating "/" and "\" alike; none of them touch
 * the disk. relative_to_root drops drives, turns every separator into "\" and compares
 * ASCII-folded text. Only paths with a "." or ".." component go through resolve_dots.
 * drive_relation then makes the relative path valid UTF-8.
 */
#include "sync-client-windows-cfapi/src/root_paths.h"

#include <vector>

#include "base/ascii_case.h"
#include "base/utf8/decode.h"

namespace quenzil::cfapi {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view without_drive(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') path.remove_prefix(2);
  return path;
}

std::string backslashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Empty components are kept: "a\\b" with a doubled separator gives "a", "" and "b", "a\" gives "a"
// and "", and "" gives one empty component. The `<=` allows the final empty one.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool has_dot_component(std::string_view path) {
  for (const std::string_view component : components(path)) {
    if (component == "." || component == "..") return true;
  }
  return false;
}

// The rest of a path below the root, read with "." and ".." resolved.
RootRelation resolve_dots(std::string_view rest) {
  std::vector<std::string_view> kept;
  for (const std::string_view component : components(rest)) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (kept.empty()) return RootRelation::outside();
      kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  if (kept.empty()) return RootRelation::root();
  std::string out;
  for (const std::string_view component : kept) {
    out += '/';
    out += component;
  }
  return RootRelation::inside(std::move(out));
}

}  // namespace

RootRelation relative_to_root(std::string_view path_in, std::string_view root_in) {
  const std::string path = backslashed(without_drive(path_in));
  const std::string root(trim_trailing_separators(backslashed(without_drive(root_in))));
  const std::string folded_path = base::ascii_folded(path);
  // Case is folded only for comparing: "\USERS\me\sync" matches the root "\Users\me\Sync".
  if (folded_path == base::ascii_folded(root)) return RootRelation::root();
  const std::string prefix = base::ascii_folded(root) + '\\';
  if (!folded_path.starts_with(prefix)) return RootRelation::outside();
  // The root followed by a single separator is the root itself.
  if (path.size() == prefix.size()) return RootRelation::root();
  std::string_view rest = std::string_view(path).substr(prefix.size());
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  if (has_dot_component(rest)) return resolve_dots(rest);
  std::string relative = "/";
  for (const char c : rest) relative += c == '\\' ? '/' : c;
  return RootRelation::inside(std::move(relative));
}

RootRelation drive_relation(RootRelation relation) {
  if (relation.kind == RootRelation::Kind::Inside) relation.path = base::utf8::lossy(relation.path);
  return relation;
}

std::string to_windows_relative(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return backslashed(relative);
}

std::string_view trim_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

std::filesystem::path normalized_sync_root(const std::filesystem::path& sync_root) {
  return std::filesystem::path(std::string(trim_trailing_separators(sync_root.native())));
}

std::string relative_key(std::string_view path) {
  while (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Any ".." is refused, even one that would stay inside ("a\..\b"); "." components are passed
// through.
std::optional<std::string> path_under_root(std::string_view root, std::string_view relative) {
  for (const std::string_view component : components(relative)) {
    if (component == "..") return std::nullopt;
  }
  while (!relative.empty() && is_separator(relative.front())) relative.remove_prefix(1);
  const std::string_view base = trim_trailing_separators(root);
  if (relative.empty()) return std::string(base);
  return std::string(base) + '\\' + backslashed(relative);
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::string join_windows_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gets no separator, so joining "" and "x" gives "x"; "C:\" and "x" gives
  // "C:\x".
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

std::optional<std::string_view> parent_folder(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  // A path with its only separator in front, such as "\x", gives an empty folder, not nothing.
  if (at == std::string_view::npos) return std::nullopt;
  return path.substr(0, at);
}

std::string_view last_component(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  // A trailing separator gives an empty last component.
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace quenzil::cfapi
