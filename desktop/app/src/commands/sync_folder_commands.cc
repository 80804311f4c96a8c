#include "app/src/commands/sync_folder_commands.h"

#include <functional>

#include "app/src/auth/auth_config_file.h"
#include "app/src/account/auth_state.h"
#include "app/src/account/local_state_reset.h"
#include "app/src/account/setup_completeness.h"
#include "app/src/commands/commands_log.h"
#include "app/src/paths/paths.h"
#include "app/src/commands/session_control.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

// Changes the stored account with `change` and saves it, all under the
// account's lock, so concurrent changes and saves never interleave; a copy
// of the account as saved. The change stays in memory when the save fails.
base::Result<AuthConfig> change_account(const AppState& state, const std::function<void(AuthConfig&)>& change) {
  const auto config = state.auth_config->lock();
  if (!*config) return base::fail("not authenticated");
  change(**config);
  if (base::Status saved = save_auth_config(*state.fs, state.data_dir / "auth.json", **config); !saved) {
    return base::fail(saved.error().message());
  }
  return **config;
}

// Whether `folder` names the same folder for every later call as it does
// now. A relative folder would be the working directory's, wherever that
// is: sync (and a sign-out's clean-up) would act there. A NUL cuts the path
// short in every system call, and "." or ".." pieces read differently once
// a link lies on the way than the text says.
base::Status check_folder_text(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (folder.native().find('\0') != std::string::npos) {
    return base::fail("the sync folder's path must not contain a NUL character");
  }
  if (!folder.is_absolute()) return base::fail("the sync folder must be an absolute path: " + folder.string());
  for (const std::filesystem::path& piece : folder) {
    if (piece == "." || piece == "..") {
      return base::fail("the sync folder's path must not contain \".\" or \"..\": " + folder.string());
    }
  }
  return {};
}

// A reset that keeps the files, then a new session; "<reason>" logged.
base::Status restart_session(const std::shared_ptr<AppHandle>& app, const AppState& state, AuthConfig config,
                             const char* reason) {
  QZ_TRY_VOID(reset_local_state(*app, state, ResetScope{.clear_activity = true}));
  spawn_daemon(app, state, std::move(config));
  QZ_LOG_INFO(kCommandsLogTarget, "{}", reason);
  return {};
}

}  // namespace

std::optional<SyncFolderInfo> get_sync_folder(const AppState& state) {
  const auto config = state.auth_config->lock();
  if (!*config) return std::nullopt;
  return SyncFolderInfo{base::utf8::lossy((*config)->sync_root.native()), display_path((*config)->sync_root)};
}

base::Status set_sync_folder(const std::shared_ptr<AppHandle>& app, const AppState& state,
                             const std::filesystem::path& folder) {
  QZ_TRY_VOID(check_folder_text(folder));
  QZ_TRY(AuthConfig config, change_account(state, [&](AuthConfig& c) { c.sync_root = folder; }));
  // A provider of another folder must not go on serving it: the reset and
  // a new session would otherwise leave it registered there.
  if (const auto owner = state.cfapi_provider_slot->owner(); owner && owner->sync_root != folder) {
    state.cfapi_provider_slot->stop();
  }
  {
    // Sent under the lock, as every status change is: in the order made.
    const auto cached = state.status->lock();
    cached->sync_root_display = display_path(config.sync_root);
    cached->updated_at = base::rfc3339_now(*state.clock);
    emit_json_event(*app, "sync:status_changed", status_snapshot_json(*cached));
  }
  emit_auth_state(*app, state);
  if (!passes_setup_test(config)) return {};
  return restart_session(app, state, std::move(config), "sync daemon restarted after sync folder change");
}

base::Status set_selected_spaces(const AppState& state, std::vector<std::string> space_ids) {
  QZ_TRY_VOID(change_account(state, [&](AuthConfig& c) { c.selected_space_ids = std::move(space_ids); }));
  return {};
}

base::Status update_selected_spaces(const std::shared_ptr<AppHandle>& app, const AppState& state,
                                    std::vector<std::string> space_ids) {
  QZ_TRY(AuthConfig config,
         change_account(state, [&](AuthConfig& c) { c.selected_space_ids = std::move(space_ids); }));
  if (!passes_setup_test(config)) {
    state.daemon_wake->notify_one();
    return {};
  }
  return restart_session(app, state, std::move(config), "sync daemon restarted after space selection change");
}

nlohmann::ordered_json sync_folder_info_json(const std::optional<SyncFolderInfo>& info) {
  if (!info) return nullptr;
  return nlohmann::ordered_json{{"path", info->path}, {"display", info->display}};
}

}  // namespace quenzil::app
