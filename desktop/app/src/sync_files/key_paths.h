// Relative keys (paths below the sync root with "/" between names, the form
// the item map, the index and the manifest use) and the local paths they
// stand for. The daemon, the mirror pass, the atomic writes, the local scan
// and the on-demand backend turn keys into paths with these.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzil::app {

// The key of `path` below `root`: `root` must match whole leading components
// (a root ".../Sync" does not cover ".../SyncOther"); the rest as text (bytes
// that are not UTF-8 replaced), "\" read as "/". The root itself gives "";
// a path outside the root gives nothing.
std::optional<std::string> relative_key(const std::filesystem::path& root,
                                        const std::filesystem::path& path);

// False when a "/"-separated piece of `key` is "." or "..", or holds ":" or
// "\". Empty pieces are allowed, so "" and "/a" are safe.
bool is_safe_relative_path(std::string_view key);

// `key` without its leading "/" and "\" joined onto `root`. Unchecked: a
// key from the server goes through checked_local_path_for_key instead.
std::filesystem::path local_path_for_key(const std::filesystem::path& root, std::string_view key);

// local_path_for_key for a key that must name something strictly below the
// root: an unsafe key (is_safe_relative_path), or one that names the root
// itself ("" or separators only), is refused with
// "refusing to write '<key>': the path leaves the sync folder".
base::Result<std::filesystem::path> checked_local_path_for_key(const std::filesystem::path& root,
                                                               std::string_view key);

// Whether `key` is `folder` or lies below it, whole names compared ("a/bc"
// is not below "a/b"). Only "" is at or below "".
bool key_at_or_below(std::string_view key, std::string_view folder);

// The "/"-separated names of `key`, views into it ("" gives one empty name).
std::vector<std::string_view> key_names(std::string_view key);

// The first `count` of `names` joined with "/".
std::string joined_key_names(std::span<const std::string_view> names, size_t count);

// How many names at the end two keys' names share.
size_t shared_key_tail(std::span<const std::string_view> a, std::span<const std::string_view> b);

// The last component of `path` as the platform's path library finds it
// (either separator; empty and "." pieces not counted), or nothing when there
// is none or it is "..". Raw bytes, a view into `path`.
std::optional<std::string_view> last_path_component(std::string_view path);

// The last component of `path` (either separator, trailing separators
// ignored) as text, bytes that are not UTF-8 replaced; the whole text when
// there is none (an empty text, or a last component "..").
std::string file_name_of(std::string_view path);

// The item ids, in list order, of the (item id, path) pairs whose path
// starts with `prefix` (bytes compared). Pinning a folder passes the folder
// key followed by "/".
std::vector<std::string> collect_items_under(
    std::span<const std::pair<std::string, std::string>> items, std::string_view prefix);

}  // namespace quenzil::app
