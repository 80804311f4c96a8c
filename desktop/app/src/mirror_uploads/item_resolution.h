// Which server item a local file stands for: the item at its relative path
// and the folder item that holds it, found in the main engine's item map.
// Local change handling resolves every changed file with it, and the daemon
// cycle resolves the new parent of a renamed path. Also the text shown when
// a file's folder has no server folder to match.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

struct ResolvedPath {
  std::optional<std::string> parent_item_id;  // the folder item that holds the path
  std::optional<std::string> item_id;         // the item at the path
  std::optional<std::string> revision_id;     // that item's revision
  bool operator==(const ResolvedPath&) const = default;
};

// `path` ("\" read as "/") against the live items (tombstones are passed
// over) where the queued moves take them (queued_paths.h). The item: of
// several at the path (a WARN says how many), the first in id order whose
// revision is `revision_hint` when one is, else the first. The parent: the
// first live item at the text before the last "/", or, for a path without
// "/", the first live item whose path is empty. Lookups, not scans: the
// cost does not grow with the item map.
// requires: `engine` held locked by the caller (the daemon's thread).
ResolvedPath resolve_item_for_path(engine::SyncEngine& engine, std::string_view path,
                                   std::optional<std::string_view> revision_hint);

// The id of the first live item (id order) whose path is exactly `path`.
// requires: `engine` held locked.
std::optional<std::string> live_item_at_path(engine::SyncEngine& engine, std::string_view path);

// Why a file at `key` cannot go up: "Quenzil could not match <key> to a
// synced server folder. Wait for the folder to appear from the server, then
// retry." when the key has a parent folder; otherwise (a file at the top of
// the sync folder) "Only workspaces can be at the top level of Quenzil. Move
// it into a folder inside a workspace." placement_error_message shows both.
std::string unmatched_folder_message(std::string_view key);

}  // namespace quenzil::app
