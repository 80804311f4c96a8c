// The program's own origin: the scheme its pages are served from, which
// addresses map to which embedded file, and the content security policy
// every page is served with. Pure; the web view and its tests use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzil::app {

inline constexpr std::string_view kAppScheme = "quenzil";
inline constexpr std::string_view kAppOrigin = "quenzil://app";
inline constexpr std::string_view kAppPageUri = "quenzil://app/index.html";

// Scripts, styles, images and fonts only from the program's own origin; no
// inline script or style, no eval, no frames, no forms, no connections:
// file names, user names and server texts are shown in the pages, and
// markup slipped into one must not become script.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// Whether `uri` belongs to the program's origin ("quenzil://app" itself or
// a path below it); everything else is another origin.
bool is_app_origin(std::string_view uri);

// The asset table's key for a request to `uri`: the path below the origin
// without query or fragment, "/index.html" for the root; none for another
// origin or a path with "..", "\\" or a NUL in it.
std::optional<std::string> asset_key_for_uri(std::string_view uri);

// "text/html; charset=utf-8" and the like, from the key's extension;
// "application/octet-stream" when unknown.
std::string_view mime_type_for_key(std::string_view key);

}  // namespace quenzil::app
