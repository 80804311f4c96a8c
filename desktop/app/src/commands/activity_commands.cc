/*
 * Serves the activity feed and the conflict commands from the shared AppState. Activity calls just
 * read the log; conflict calls lock the list and act on the first pending record whose file name
 * matches. Dismiss marks that record resolved and saves the list while still holding the lock.
 * Open copies the path out and releases the lock, then checks the sync root and the folder on disk
 * before the host opens it.
 */
#include "app/src/commands/activity_commands.h"

#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

// Shared by both lookups, so a missing conflict reads the same from dismiss and from open.
std::string no_conflict(std::string_view file_name) {
  return "no conflict found for " + std::string(file_name);
}

// The folder of `path` (an item key) below the sync root: "" for a path of
// one component. None when the key would leave the root: an absolute path,
// or a "." or ".." piece.
std::optional<std::string> folder_part(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\') || !is_safe_relative_path(path)) return std::nullopt;
  // Only '/' splits the key: "Reports/Q1.docx" gives "Reports", while "top.txt" has no slash and
  // gives "", which the caller opens as the sync root itself.
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

}  // namespace

std::vector<ActivityEvent> get_recent_activity(const AppState& state) {
  return state.activity_log->recent(kRecentActivityCount);
}

std::vector<ActivityEvent> get_activity_since(const AppState& state, uint64_t since_id) {
  return state.activity_log->since(since_id);
}

std::vector<ConflictView> list_conflicts(const AppState& state) {
  const auto conflicts = state.conflicts->lock();
  return collect_conflict_views(pending_conflicts(*conflicts));
}

base::Status dismiss_conflict(const AppState& state, std::string_view file_name) {
  const auto conflicts = state.conflicts->lock();
  const ConflictRecord* match = find_pending_conflict(*conflicts, file_name);
  if (!match) return base::fail(no_conflict(file_name));
  // Copied so the resolution goes by path: every record with this path is marked, while a pending
  // record with the same file name under another folder stays pending.
  const std::string path = match->path;
  mark_conflict_resolved(*conflicts, path);
  return save_conflicts(*state.fs, *conflicts, state.data_dir);
}

base::Status open_conflict_in_folder(const AppState& state, CommandHost& host,
                                     std::string_view file_name) {
  std::string path;
  {
    // The lock covers only the lookup; the auth read, the disk check and the host call below run
    // without it.
    const auto conflicts = state.conflicts->lock();
    const ConflictRecord* match = find_pending_conflict(*conflicts, file_name);
    if (!match) return base::fail(no_conflict(file_name));
    path = match->path;
  }
  const std::optional<AuthConfig> config = state.auth_config->get();
  if (!config) return base::fail("not authenticated");
  const std::optional<std::string> folder = folder_part(path);
  // A relative sync root would resolve against the working directory, so it is refused with the
  // same message as a key that leaves the root.
  if (!folder || !config->sync_root.is_absolute()) {
    return base::fail("refusing to open the folder of '" + path + "': it is not inside the sync folder");
  }
  const std::filesystem::path target =
      folder->empty() ? config->sync_root : local_path_for_key(config->sync_root, *folder);
  const auto info = state.fs->info(target);
  if (!info || !*info || (*info)->type != base::FileType::kFolder) {
    return base::fail(target.string() + " is not an existing folder");
  }
  return host.open_folder(target);
}

Json activity_events_json(const std::vector<ActivityEvent>& events) {
  Json out = Json::array();
  for (const ActivityEvent& event : events) out.push_back(activity_event_json(event));
  return out;
}

Json conflict_views_json(const std::vector<ConflictView>& views) {
  Json out = Json::array();
  for (const ConflictView& view : views) {
    out.push_back(Json{{"fileName", view.file_name},
                       {"conflictedCopyName", view.conflicted_copy_name},
                       {"detectedAt", view.detected_at}});
  }
  return out;
}

}  // namespace quenzil::app
