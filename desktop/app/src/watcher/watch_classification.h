// Turns file-system notifications into the local changes the daemon queues:
// pairs the two halves of a rename, and passes over ignored names, the
// client's own scratch files, paths the client itself is writing, changes
// of folders other than their creation, and paths outside the sync root. Runs on the watcher's classifier thread
// (run_watcher_thread); tests call it directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/watcher/local_change.h"
#include "app/src/watcher/watch_event.h"
#include "base/file_system.h"

namespace quenzil::app {

inline constexpr char kWatcherLogTarget[] = "quenzil_tauri_lib::watcher";

// The old name of a rename whose new name has not arrived yet. One per
// classifier thread, empty at its start, touched by that thread alone.
using PendingRenameFrom = std::optional<std::filesystem::path>;

// The item key of `path` below `root` (whole components compared; the rest
// as text, bytes that are not UTF-8 replaced, "\" read as "/"); "" for the
// root itself, nothing for a path outside it.
std::optional<std::string> path_key(const std::filesystem::path& path, const std::filesystem::path& root);

// The records `event` gives, in the order they are to be queued. An old
// name left waiting in `pending` becomes a Removed as soon as any event but
// its new name arrives; a rename-from event leaves its path waiting there.
//
// Passed over ("blocked"): names is_never_reported() holds for, and paths in
// `locked` (DEBUG "skipping write-locked path: {}" where a removal, creation
// or write is skipped for that reason). A creation or write is reported only
// for a path that is gone by now or is a file (links followed), and a
// creation also for a folder (not a link to one: an empty folder syncs
// too); other folder events, FIFOs, sockets and devices give nothing. A
// name appearing without its old name counts as a creation. A rename is reported as Renamed
// when both names have keys and the new one is not blocked, as Removed of
// the old name when the new one is blocked, as Changed of the new name when
// the old one is unknown or blocked. Blocking: looks at the paths it
// reports through `fs`.
std::vector<LocalChange> classify_watch_event(base::FileSystem& fs, PendingRenameFrom& pending,
                                              const WatchEvent& event, const std::filesystem::path& root,
                                              const WriteLockedPaths& locked);

// Takes the old name out of `pending`: a Removed for it, unless there is
// none, it is never reported, or it lies outside `root`.
std::optional<LocalChange> classify_single_path(base::FileSystem& fs, PendingRenameFrom& pending,
                                                const std::filesystem::path& root);

}  // namespace quenzil::app
