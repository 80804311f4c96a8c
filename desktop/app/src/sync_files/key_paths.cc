/*
 * Converts between slash-separated item keys and local paths, and picks names out of both.
 * relative_key builds a key from a path under the sync root, and local_path_for_key goes the other
 * way. checked_local_path_for_key first refuses keys with a ".", ".." or a piece holding ':', '\\'
 * or NUL, and keys of separators only. The other helpers split and join key names, count shared
 * trailing names, and find the last component that conflict views and conflict lookup by name use.
 */
#include "app/src/sync_files/key_paths.h"

#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Both slash kinds end a component when last_path_component scans a path.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a path as the platform's path library walks it, with
// repeated separators, a trailing separator and "." pieces not counted.
std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> parts;
  // Iterating an fs::path yields an empty element after a trailing separator, which is skipped
  // here along with ".".
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

bool key_at_or_below(std::string_view key, std::string_view folder) {
  // The '/' check keeps "Docs2/a" from counting as below "Docs", while "Docs" itself and "Docs/a"
  // both do.
  return key == folder || (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/');
}

// The result is never empty: "" gives one empty name, and "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> key_names(std::string_view key) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t slash = key.find('/', start);
    out.push_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string joined_key_names(std::span<const std::string_view> names, size_t count) {
  std::string out;
  // A `count` larger than the number of names is clamped, so the result is then the whole list
  // joined.
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

// Names are compared from the end. For example, {"A","x.txt"} and {"B","x.txt"} share 1, and
// identical lists share their full length.
size_t shared_key_tail(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  size_t count = 0;
  while (count < a.size() && count < b.size() && a[a.size() - 1 - count] == b[b.size() - 1 - count]) ++count;
  return count;
}

// Trailing separators and "." pieces are stepped over, so "a/b/" gives "b" and "a/." gives "a". A
// ".." gives nothing, as do "" and "/".
std::optional<std::string_view> last_path_component(std::string_view path) {
  size_t end = path.size();
  while (end > 0) {
    while (end > 0 && is_separator(path[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && !is_separator(path[begin - 1])) --begin;
    const std::string_view piece = path.substr(begin, end - begin);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") return piece;
    end = begin;
  }
  return std::nullopt;
}

// Components are compared exactly one by one, so root "/r" does not contain "/rx/a". A path equal
// to the root gives the empty key.
std::optional<std::string> relative_key(const fs::path& root, const fs::path& path) {
  const std::vector<std::string> root_parts = components_of(root);
  const std::vector<std::string> path_parts = components_of(path);
  if (path_parts.size() < root_parts.size()) return std::nullopt;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  }
  std::string key;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!key.empty()) key.push_back('/');
    key += path_parts[i];
  }
  // After the lossy conversion, every backslash becomes '/', including one inside a single
  // component's name.
  key = base::utf8::lossy(key);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

// The explicit length 3 keeps the NUL, which the C-string constructor would stop at.
constexpr std::string_view kUnsafeInPiece(":\\\0", 3);

bool is_safe_relative_path(std::string_view key) {
  size_t begin = 0;
  for (;;) {
    const size_t end = key.find('/', begin);
    const std::string_view piece = key.substr(begin, end - begin);
    // A NUL ends the path where the system reads it: "..\0" would be "..".
    if (piece == "." || piece == ".." || piece.find_first_of(kUnsafeInPiece) != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    begin = end + 1;
  }
}

fs::path local_path_for_key(const fs::path& root, std::string_view key) {
  // Leading separators are stripped because joining an absolute path onto `root` with operator/
  // would replace the root.
  const size_t start = key.find_first_not_of("/\\");
  key.remove_prefix(start == std::string_view::npos ? key.size() : start);
  return root / fs::path(key);
}

base::Result<fs::path> checked_local_path_for_key(const fs::path& root, std::string_view key) {
  // A key of separators only would name the sync root itself: a write would
  // put a file in its place and a removal would take the whole folder.
  if (!is_safe_relative_path(key) || key.find_first_not_of("/\\") == std::string_view::npos) {
    return base::fail("refusing to write '" + std::string(key) +
                      "': the path leaves the sync folder");
  }
  return local_path_for_key(root, key);
}

std::string file_name_of(std::string_view path) {
  const auto name = last_path_component(path);
  // A path without a last component is returned as it is, without the lossy conversion.
  if (!name) return std::string(path);
  return base::utf8::lossy(*name);
}

std::vector<std::string> collect_items_under(
    std::span<const std::pair<std::string, std::string>> items, std::string_view prefix) {
  std::vector<std::string> ids;
  for (const auto& [item_id, path] : items) {
    // This is a plain text prefix with no '/' boundary, so the prefix "Docs" also collects items
    // under "Docs2/".
    if (path.starts_with(prefix)) ids.push_back(item_id);
  }
  return ids;
}

}  // namespace quenzil::app
