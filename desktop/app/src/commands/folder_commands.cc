/*
 * Opens the sync root or the data folder through the host after checking the disk, and answers the
 * capabilities and update queries with fixed or state-read values. The sync root must be absolute
 * and already a folder, and it is never created. The data folder is made with mode 0700 when
 * missing.
 */
#include "app/src/commands/folder_commands.h"

#include "base/files.h"
#include "base/utf8/decode.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

bool is_existing_folder(base::FileSystem& fs, const std::filesystem::path& path) {
  const auto info = fs.info(path);
  // A failed query, a missing entry and a non-folder such as a plain file all count as no.
  return info && *info && (*info)->type == base::FileType::kFolder;
}

}  // namespace

base::Status open_sync_folder(const AppState& state, CommandHost& host) {
  const std::optional<AuthConfig> config = state.auth_config->get();
  if (!config) return base::fail("not authenticated");
  // A relative folder would resolve against the working directory.
  if (!config->sync_root.is_absolute() || !is_existing_folder(*state.fs, config->sync_root)) {
    return base::fail(base::utf8::lossy(config->sync_root.native()) + " is not an existing folder");
  }
  return host.open_folder(config->sync_root);
}

base::Status open_config_folder(const AppState& state, CommandHost& host) {
  // A folder that cannot be made shows up as the opener's failure.
  if (!is_existing_folder(*state.fs, state.data_dir)) base::ignore_result(base::create_folders(*state.fs, state.data_dir, 0700));
  return host.open_folder(state.data_dir);
}

Json sync_capabilities_json(const AppState& state) {
  // The flag is read at each call, so the answer follows the state.
  return Json{{"onDemandAvailable", state.on_demand_available->load()},
              {"platform", "linux"},
              {"logPath", base::utf8::lossy((state.data_dir / "logs" / "quenzil.log").native())}};
}

Json update_info_json() {
  return Json{{"currentVersion", protocol::kClientVersion},
              {"availableVersion", nullptr},
              {"releaseNotes", nullptr},
              {"isNewer", false}};
}

base::Status apply_update() { return base::fail("auto-update not configured"); }

}  // namespace quenzil::app
