// Paths under the sync root, between the two forms the provider meets: full
// paths in the on-demand file service's form ("\" between components, an
// optional drive letter) and relative paths ("/" and the path below the
// root, "/" between components, in the case found on disk). The callback
// decoders, the placeholder operations and the navigation entry use them;
// all are pure functions of their arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::cfapi {

// Where a path lies with respect to the sync root.
struct RootRelation {
  enum class Kind : uint8_t { Root, Outside, Inside };

  Kind kind = Kind::Outside;
  std::string path;  // Inside: the relative path, "/" first

  static RootRelation root() { return {Kind::Root, {}}; }
  static RootRelation outside() { return {Kind::Outside, {}}; }
  static RootRelation inside(std::string path) { return {Kind::Inside, std::move(path)}; }

  bool operator==(const RootRelation&) const = default;
};

// Drive letters are dropped from both and never compared; "/" and "\" are
// one separator; the root's trailing separators are ignored; only ASCII
// letters are compared without regard to case. The relative path keeps the
// path's own case and its trailing separators. A path that climbs out of
// the root through ".." is Outside, so it never names a file there.
RootRelation relative_to_root(std::string_view path, std::string_view root);

// `relation` with the path below the root read as text: only the sync
// root's own path may hold bytes that are not UTF-8; a name below it that
// is not reaches the drive with U+FFFD in their place.
RootRelation drive_relation(RootRelation relation);

// `relative` without its leading "/" characters and with "\" between
// components: the form callers append to the sync root after a "\".
std::string to_windows_relative(std::string_view relative);

// `path` without trailing "\" and "/"; a path of separators only is empty.
std::string_view trim_trailing_separators(std::string_view path);

// `sync_root` without trailing separators ("/" or "\"): the form the
// provider's start gives its config once.
std::filesystem::path normalized_sync_root(const std::filesystem::path& sync_root);

// The key form of a relative path: leading "/" and "\" removed, "\" turned
// into "/" ("Docs/Plan.txt").
std::string relative_key(std::string_view path);

// The full path of `relative` under `root` (the root itself for an empty
// one), or nothing when a component is "..": such a path would leave the
// root.
std::optional<std::string> path_under_root(std::string_view root, std::string_view relative);

// True for a name that names one item inside a folder: not empty, not "."
// or "..", without "\" or "/". Only such names are joined to a folder.
bool is_plain_name(std::string_view name);

// `folder`, "\" (unless it ends with a separator) and `name`.
std::string join_windows_path(std::string_view folder, std::string_view name);

// The folder part of a full path (before its last "\" or "/"), nothing
// when it has no separator; and its last component.
std::optional<std::string_view> parent_folder(std::string_view path);
std::string_view last_component(std::string_view path);

}  // namespace quenzil::cfapi
