#include "sync-client-windows-cfapi/src/names.h"

#include <array>

namespace quenzil::cfapi {

namespace {

bool is_forbidden(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return false;
  }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved_device_name(std::string_view stem) {
  std::string upper;
  for (const char c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view name : kPlain) {
    if (upper == name) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Bytes of multi-byte UTF-8 sequences are all above 0x7F, so testing
  // bytes tests characters.
  for (const char c : name) out += is_forbidden(static_cast<unsigned char>(c)) ? '_' : c;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "_";
  const std::size_t dot = out.find('.');
  const std::string_view stem = std::string_view(out).substr(0, dot);
  std::string_view bare = stem;
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  if (!is_reserved_device_name(bare)) return out;
  std::string reserved(stem);
  reserved += '_';
  if (dot != std::string::npos) reserved += out.substr(dot);
  return reserved;
}

std::string sanitize_relative_path(std::string_view path) {
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find_first_of("/\\", start);
    if (start != 0) out += '/';
    out += sanitize_file_name(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace quenzil::cfapi
