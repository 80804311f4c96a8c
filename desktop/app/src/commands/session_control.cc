/*
 * Runs the sync session for the commands. start_sync checks the stored account and its setup, then
 * spawn_daemon moves the session generation on and hands the account to the session starter, and
 * the new auth state is sent out. request_refresh wakes the daemon and asks the provider slot to
 * list again the folders that folders_to_refresh finds in a snapshot of the item index. Pause and
 * resume go through set_paused, and the status and setup queries read the state.
 */
#include "app/src/commands/session_control.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/src/account/auth_state.h"
#include "app/src/account/setup_completeness.h"
#include "app/src/commands/commands_log.h"
#include "app/src/index/item_index.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/state/session_generation.h"
#include "app/src/status_publish/pause_switch.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

}  // namespace

std::vector<std::string> folders_to_refresh(const std::unordered_set<std::string>& paths) {
  // The root is added even when the index is empty; sorting and then unique leave each folder once
  // in byte order, so "" comes first.
  std::vector<std::string> folders = collect_parent_dirs(paths);
  folders.emplace_back();  // the sync root
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

void spawn_daemon(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig config) {
  // Takes the download limit as it stands at this moment.
  const BandwidthLimits limits = state.bandwidth_limits->get();
  // Moving the generation on ends the running session whether or not a starter exists.
  const uint64_t generation = advance_session_generation(state);
  // A process that runs no sessions has no starter: the old session still
  // ends.
  if (const auto starter = state.session_starter->get()) {
    (*starter)->start(std::move(app), state, std::move(config), limits.download_bps, generation);
  }
}

void request_refresh(const AppState& state) {
  // The daemon is woken first; the provider's listing requests follow and do not wait for the
  // daemon.
  state.daemon_wake->notify_waiters();
  state.cfapi_provider_slot->reenumerate_paths(folders_to_refresh(snapshot_item_index(state)));
  QZ_LOG_INFO(kCommandsLogTarget, "sync now: requested a refresh");
}

base::Status start_sync(const std::shared_ptr<AppHandle>& app, const AppState& state) {
  std::optional<AuthConfig> config = state.auth_config->get();
  if (!config) return base::fail("not authenticated");
  if (!passes_setup_test(*config)) {
    return base::fail("setup not complete — select spaces and sync folder first");
  }
  spawn_daemon(app, state, std::move(*config));
  emit_auth_state(*app, state);
  QZ_LOG_INFO(kCommandsLogTarget, "sync daemon started");
  return {};
}

void pause_sync(const AppState& state) { set_paused(state, true); }

void resume_sync(const AppState& state) { set_paused(state, false); }

StatusSnapshot get_status(const AppState& state) { return state.status->get(); }

bool is_setup_complete(const AppState& state) {
  // The account is read under the lock for just this check.
  return auth_state_of(*state.auth_config->lock()).is_setup_complete;
}

}  // namespace quenzil::app
