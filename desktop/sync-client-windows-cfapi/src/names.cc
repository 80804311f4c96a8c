/*
 * Checks and rewrites names byte by byte so that Windows accepts them. find_name_fault reports the
 * first problem in a name, sanitize_file_name repairs every one, and sanitize_relative_path
 * applies that repair to each component of a path. sanitizes_to_itself gives the same answer as
 * comparing sanitize_relative_path's result with its input, without building the string. Bytes
 * outside ASCII pass through untouched, so UTF-8 names keep their letters.
 */
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::cfapi {
namespace {

bool is_forbidden_in_names(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes 0x00 to 0x1f are refused; 0x7f and every byte from 0x80 up are allowed.
  if (byte <= 0x1f) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The stem as Windows compares device names: trailing spaces dropped, ASCII
// letters upper-cased.
bool is_reserved_device_stem(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (const char c : stem) upper.push_back(ascii_upper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The stem must be exactly four characters ending in a digit from 1 to 9: "COM1" is reserved,
  // "COM0" and "LPT10" are not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// sanitize_file_name(name) == name: nothing to replace, no trailing dot or
// space, not empty, not a reserved device name.
bool is_sanitized_file_name(std::string_view name) { return find_name_fault(name).kind == NameFault::Kind::kNone; }

}  // namespace

NameFault find_name_fault(std::string_view name) {
  if (name.empty()) return {.kind = NameFault::Kind::kEmpty, .character = 0, .device = {}};
  for (const char c : name) {
    if (is_forbidden_in_names(c)) return {.kind = NameFault::Kind::kForbiddenCharacter, .character = c, .device = {}};
  }
  if (name.back() == '.' || name.back() == ' ') return {.kind = NameFault::Kind::kTrailingDotOrSpace, .character = 0, .device = {}};
  // With no dot, find gives npos and the stem is the whole name; for ".con" the stem is empty and
  // not reserved.
  const std::string_view stem = name.substr(0, name.find('.'));
  if (is_reserved_device_stem(stem)) return {.kind = NameFault::Kind::kReservedDevice, .device = stem};
  return {};
}

std::string sanitize_file_name(std::string_view name) {
  std::string clean(name);
  for (char& c : clean) {
    if (is_forbidden_in_names(c)) c = '_';
  }
  while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
  if (clean.empty()) return "_";
  const size_t dot = clean.find('.');
  const std::string_view stem = std::string_view(clean).substr(0, dot);
  // The stem keeps its own trailing spaces: "nul .txt" has the stem "nul ", which is reserved once
  // trimmed, so the name becomes "nul _.txt".
  if (!is_reserved_device_stem(stem)) return clean;
  std::string reserved(stem);
  reserved.push_back('_');
  if (dot != std::string::npos) reserved.append(clean, dot);
  return reserved;
}

std::string sanitize_relative_path(std::string_view path) {
  const size_t start = path.find_first_not_of("/\\");
  // A path of separators only is emptied here, and the loop below then sanitises its one empty
  // piece to "_".
  path.remove_prefix(start == std::string_view::npos ? path.size() : start);
  std::string result;
  result.reserve(path.size());
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", begin);
    result += sanitize_file_name(path.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    result.push_back('/');
    begin = end + 1;
  }
  return result;
}

bool sanitizes_to_itself(std::string_view path) {
  // A leading separator would be removed, a backslash turned into "/".
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find('/', begin);
    if (!is_sanitized_file_name(path.substr(begin, end - begin))) return false;
    if (end == std::string_view::npos) return true;
    begin = end + 1;
  }
}

}  // namespace quenzil::cfapi
