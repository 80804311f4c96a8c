#include "app/src/commands/sign_out.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/src/auth/auth_config_file.h"
#include "app/src/account/auth_state.h"
#include "app/src/account/local_state_reset.h"
#include "app/src/commands/commands_log.h"
#include "app/src/paths/paths.h"
#include "app/src/state/session_generation.h"
#include "app/src/commands/item_commands.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"
#include "base/trailing_slashes.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Whether the status holds edits the server has not got yet.
bool holds_unsent_edits(store::HydrationStatus status) {
  using store::HydrationStatus;
  return status == HydrationStatus::Dirty || status == HydrationStatus::Uploading ||
         status == HydrationStatus::Conflict || status == HydrationStatus::Error;
}

// `path` without "." pieces and trailing "/", for comparing folders.
fs::path folder_form(const fs::path& path) {
  return base::folder_path_without_trailing_slashes(path.lexically_normal());
}

// Whether `inner` is `outer` or lies below it (whole components).
bool is_within(const fs::path& inner, const fs::path& outer) {
  const auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identity_of(base::FileSystem& files, const fs::path& path) {
  const auto found = files.info(path);
  if (!found || !*found) return std::nullopt;
  return FolderIdentity{(*found)->device, (*found)->inode};
}

// Whether the folder `root` names (through links) is the folder `inner`
// names or one it lies in, going up from `inner` by ".." as the file system
// resolves it, whatever links either path passes through.
bool really_holds(base::FileSystem& files, const FolderIdentity& root, const fs::path& inner) {
  fs::path at = inner;
  std::optional<FolderIdentity> previous;
  // Deep enough for any real tree; the top is its own parent.
  for (int depth = 0; depth < 4096; ++depth) {
    const std::optional<FolderIdentity> here = identity_of(files, at);
    if (!here || here == previous) return false;
    if (*here == root) return true;
    previous = here;
    at /= "..";
  }
  return false;
}

// Every folder below `root` (never through a link), deepest first; then
// each is removed if it is empty. The root stays.
void remove_empty_folders(base::FileSystem& files, const fs::path& root) {
  std::vector<fs::path> folders;
  files.walk(root, base::Links::kFollow, [&](const base::WalkEntry& entry) {
    if (entry.type != base::FileType::kFolder) return base::WalkStep::kNext;
    folders.push_back(entry.path);
    return base::WalkStep::kEnter;
  });
  const auto depth = [](const fs::path& path) { return std::distance(path.begin(), path.end()); };
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  // A folder that still holds something stays.
  for (const fs::path& folder : folders) base::ignore_result(files.remove(folder));
}

// Deletes what the server holds of the sync folder (and, when told, what it
// does not), then the folders left empty.
void empty_sync_folder(const AppState& state, const fs::path& root, const std::unordered_set<std::string>& known,
                       bool delete_local_only) {
  if (base::Status allowed = check_emptiable_root(*state.fs, root, UserDirs::from_environment().home, state.data_dir);
      !allowed) {
    QZ_LOG_WARN(kCommandsLogTarget, "sign-out: {}", allowed.error().message());
    return;
  }
  uint64_t removed = 0;
  uint64_t kept = 0;
  const auto there = state.fs->info(root);
  if (there && *there) {
    for (const LocalFileEntry& entry : scan_local_files(*state.fs, root, known)) {
      if (entry.state == LocalFileState::kUnknown && !delete_local_only) {
        ++kept;
        continue;
      }
      if (base::Status gone = state.fs->remove(entry.path); gone) {
        ++removed;
      } else {
        QZ_LOG_WARN(kCommandsLogTarget, "sign-out: could not remove {}: {}", entry.path.string(),
                    gone.error().cause() ? gone.error().cause()->message() : gone.error().message());
      }
    }
    remove_empty_folders(*state.fs, root);
  }
  QZ_LOG_INFO(kCommandsLogTarget, "sign-out: removed {} local file(s), kept {} not on the server", removed, kept);
}

}  // namespace

std::unordered_set<std::string> known_item_paths(const AppState& state) {
  std::optional<engine::SharedEngine> shared = *state.engine->lock();
  if (!shared) return {};
  std::unordered_set<std::string> paths;
  const auto engine = shared->lock();
  for (const auto& [id, item] : engine->state().items) {
    if (!item.deleted && !item.path.empty() && !holds_unsent_edits(item.hydration_status)) paths.insert(item.path);
  }
  return paths;
}

base::Status check_emptiable_root(base::FileSystem& files, const fs::path& root, const fs::path& home,
                                  const fs::path& data_dir) {
  const auto refuse = [&](const char* reason) {
    return base::fail("refusing to empty " + root.string() + ": " + reason);
  };
  if (!root.is_absolute()) return refuse("not an absolute path");
  const fs::path folder = folder_form(root);
  // By name first, then by what the names really are: the root may be a
  // link to the home folder, or the home folder reached through one.
  const std::optional<FolderIdentity> real_root = identity_of(files, root);
  const auto holds = [&](const fs::path& inner) {
    return is_within(folder_form(inner), folder) || (real_root && really_holds(files, *real_root, inner));
  };
  if (!home.empty() && holds(home)) return refuse("it holds the home folder");
  if (holds(data_dir)) return refuse("it holds the client's data folder");
  return {};
}

SignOutPlan get_sign_out_plan(const AppState& state) {
  if (current_sync_mode(state) == SyncMode::kMirror) return SignOutPlan{false, 0};
  const std::optional<AuthConfig> config = state.auth_config->get();
  if (!config) return SignOutPlan{true, 0};
  // A folder the sign-out refuses to empty stays as it is.
  if (!check_emptiable_root(*state.fs, config->sync_root, UserDirs::from_environment().home, state.data_dir)) {
    return SignOutPlan{false, 0};
  }
  uint64_t local_only = 0;
  for (const LocalFileEntry& entry : scan_local_files(*state.fs, config->sync_root, known_item_paths(state))) {
    if (entry.state == LocalFileState::kUnknown) ++local_only;
  }
  return SignOutPlan{true, local_only};
}

base::Status logout(const std::shared_ptr<AppHandle>& app, const AppState& state, bool delete_local_only) {
  advance_session_generation(state);
  state.daemon_wake->notify_waiters();
  const SyncMode mode = current_sync_mode(state);
  std::optional<fs::path> root;
  if (const std::optional<AuthConfig> config = state.auth_config->get()) root = config->sync_root;
  const std::unordered_set<std::string> known = known_item_paths(state);
  state.cfapi_provider_slot->stop();
  if (mode == SyncMode::kOnDemand && root) empty_sync_folder(state, *root, known, delete_local_only);

  QZ_TRY_VOID(reset_local_state(*app, state,
                                ResetScope{.delete_state_files = true, .clear_activity = true}));
  if (base::Status cleared = clear_auth_config(*state.fs, state.data_dir / "auth.json"); !cleared) {
    return base::fail(cleared.error().message());
  }
  state.auth_config->set(std::nullopt);
  emit_auth_state(*app, state);
  QZ_LOG_INFO(kCommandsLogTarget, "logged out");
  return {};
}

nlohmann::ordered_json sign_out_plan_json(const SignOutPlan& plan) {
  return nlohmann::ordered_json{{"clearsLocalFiles", plan.clears_local_files},
                                {"localOnlyCount", plan.local_only_count}};
}

}  // namespace quenzil::app
