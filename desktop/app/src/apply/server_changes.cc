/*
 * Chooses a pass by the state's sync mode; only the mirror pass can leave a file for later, so the
 * on-demand branch returns false.
 */
#include "app/src/apply/server_changes.h"

#include "app/src/apply/mirror_pass.h"
#include "app/src/apply/on_demand_pass.h"

namespace quenzil::app {

bool apply_server_changes(const AppState& state, const engine::SharedEngine& engine,
                          const std::filesystem::path& sync_root, uint64_t download_limit,
                          const FilesLeft& files_left, const LocalChangesWaiting& local_changes_waiting) {
  if (state.sync_mode->get() == SyncMode::kMirror) {
    return apply_server_file(state, engine, sync_root, download_limit, files_left, local_changes_waiting);
  }
  // The download limit and both callbacks serve only the mirror pass and are not passed on here.
  apply_on_demand_changes(state, engine, sync_root);
  return false;
}

}  // namespace quenzil::app
