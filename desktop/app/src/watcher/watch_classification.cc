#include "app/src/watcher/watch_classification.h"

#include <utility>

#include "app/src/sync_files/key_paths.h"
#include "app/src/watcher/local_names.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Whether a created or written path may be reported: it is gone by now (the
// daemon finds out), or it is a file. Links are followed, as the daemon
// reads through them.
bool may_hold_content(base::FileSystem& files, const fs::path& path) {
  const auto found = files.info(path);
  if (!found || !*found) return true;
  return (*found)->type == base::FileType::kRegular;
}

// Whether `path` is a folder itself, not a link to one: a new folder is
// made on the server too, also when it is empty.
bool is_plain_folder(base::FileSystem& files, const fs::path& path) {
  const auto found = files.link_info(path);
  return found && *found && (*found)->type == base::FileType::kFolder;
}

bool is_locked(const WriteLockedPaths& locked, const fs::path& path) {
  if (!locked.contains(path)) return false;
  QZ_LOG_DEBUG(kWatcherLogTarget, "skipping write-locked path: {}", path.string());
  return true;
}

PendingRenameFrom take(PendingRenameFrom& pending) { return std::exchange(pending, std::nullopt); }

LocalChange changed(fs::path path, std::string key) { return {LocalChange::Changed{std::move(path), std::move(key)}}; }
LocalChange removed(fs::path path, std::string key) { return {LocalChange::Removed{std::move(path), std::move(key)}}; }
LocalChange renamed(std::string from, std::string to, fs::path to_path) {
  return {LocalChange::Renamed{std::move(from), std::move(to), std::move(to_path)}};
}

// The new name N of a rename, with the old name waiting in `pending`.
std::vector<LocalChange> classify_rename_to(base::FileSystem& files, PendingRenameFrom& pending, const fs::path& n,
                                            const fs::path& root, const WriteLockedPaths& locked) {
  const PendingRenameFrom p = take(pending);
  const bool blocked = is_never_reported(files, n) || locked.contains(n);
  const auto n_key = path_key(n, root);
  // An old name the client itself moves away (a conflicted copy taken
  // aside) is no rename of the user's: the new name is a new file.
  if (!p || is_never_reported(files, *p) || locked.contains(*p)) {
    // Appeared under a new name: a new file or folder as far as the sync knows.
    if (blocked || !n_key || !(may_hold_content(files, n) || is_plain_folder(files, n))) return {};
    return {changed(n, *n_key)};
  }
  const auto p_key = path_key(*p, root);
  if (blocked) {
    if (p_key) return {removed(*p, *p_key)};
    return {};
  }
  if (!n_key || !p_key) return {};
  return {renamed(*p_key, *n_key, n)};
}

}  // namespace

std::optional<std::string> path_key(const fs::path& path, const fs::path& root) { return relative_key(root, path); }

std::optional<LocalChange> classify_single_path(base::FileSystem& files, PendingRenameFrom& pending,
                                                const fs::path& root) {
  const PendingRenameFrom p = take(pending);
  if (!p || is_never_reported(files, *p)) return std::nullopt;
  auto key = path_key(*p, root);
  if (!key) return std::nullopt;
  return removed(*p, std::move(*key));
}

std::vector<LocalChange> classify_watch_event(base::FileSystem& files, PendingRenameFrom& pending,
                                              const WatchEvent& event, const fs::path& root,
                                              const WriteLockedPaths& locked) {
  const bool name_change = event.kind == WatchKind::kModify && event.modify == ModifyKind::kName;
  if (name_change && event.paths.size() == 1) {
    switch (event.rename) {
      case RenameMode::kTo:
        return classify_rename_to(files, pending, event.paths.front(), root, locked);
      case RenameMode::kFrom: {
        std::vector<LocalChange> out;
        if (auto older = classify_single_path(files, pending, root)) out.push_back(std::move(*older));
        pending = event.paths.front();
        return out;
      }
      default:
        break;
    }
  }

  std::vector<LocalChange> out;
  if (auto older = classify_single_path(files, pending, root)) out.push_back(std::move(*older));
  if (name_change) {
    if (event.paths.size() != 2) return out;
    auto from = path_key(event.paths[0], root);
    auto to = path_key(event.paths[1], root);
    if (from && to) out.push_back(renamed(std::move(*from), std::move(*to), event.paths[1]));
    return out;
  }
  if (event.kind == WatchKind::kOther) return out;

  const bool removal = event.kind == WatchKind::kRemove;
  for (const fs::path& path : event.paths) {
    if (is_never_reported(files, path) || is_locked(locked, path)) continue;
    // A removed path is gone: nothing to look at. A folder counts when it is made.
    const bool created_folder = event.kind == WatchKind::kCreate && is_plain_folder(files, path);
    if (!removal && !created_folder && !may_hold_content(files, path)) continue;
    auto key = path_key(path, root);
    if (!key) continue;
    out.push_back(removal ? removed(path, std::move(*key)) : changed(path, std::move(*key)));
  }
  return out;
}

}  // namespace quenzil::app
