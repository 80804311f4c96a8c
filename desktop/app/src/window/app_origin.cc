/*
 * Maps addresses to the asset table's keys and keys to content types using only string checks;
 * every key lookup first passes the origin check.
 */
#include "app/src/window/app_origin.h"

#include <array>
#include <utility>

namespace quenzil::app {

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // The character after the origin must end the host, so an address whose host only begins with
  // the origin's host continues with a letter and is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_key_for_uri(std::string_view uri) {
  if (!is_app_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  // Query and fragment are cut first, so "/assets/index.js?v=1" becomes "/assets/index.js".
  if (const size_t end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  if (path.empty() || path == "/") return std::string("/index.html");
  // Percent signs are refused rather than decoded, so an encoded ".." cannot get past the check.
  if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || path.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(path);
}

std::string_view mime_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // Suffixes are tried in table order, and the first match wins.
  for (const auto& [suffix, type] : kTypes) {
    if (key.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quenzil::app
