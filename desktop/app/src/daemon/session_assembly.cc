#include "app/src/daemon/session_assembly.h"

#include <optional>
#include <utility>

#include "app/src/daemon/account_engine_config.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/state_services/session_files.h"
#include "app/src/ondemand/provider_start.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::app {

namespace {

constexpr uint32_t kSyncFolderPermissions = 0755;

}  // namespace

cfapi::ProviderConfig provider_config_for(const AuthConfig& auth) {
  return cfapi::ProviderConfig{
      .sync_root = base::utf8::lossy(auth.sync_root.native()),
      .display_name = "Quenzil",
      .provider_name = "Quenzil",
      .provider_version = protocol::kClientVersion,
      .sync_root_identity = auth.device_id,
      .icon_resource = cfapi::executable_icon_resource(),
      .explorer_placement = cfapi::ExplorerPlacement::ThisPc,
  };
}

ProviderOwner provider_owner_for(const AuthConfig& auth) {
  return ProviderOwner{
      .server_url = sync_engine_config(auth).server_url,
      .username = auth.username,
      .bearer_token = auth.bearer_token,
      .sync_root = base::utf8::lossy(auth.sync_root.native()),
  };
}

void load_session_files(const AppState& state) {
  load_manifest_into(state);
  load_conflicts_into(state);
}

base::Status start_on_demand_mode(const AppState& state, const cfapi::ProviderRuntime& runtime) {
  const std::optional<AuthConfig> auth = state.auth_config->get();
  if (!auth) return base::fail("not signed in");
  const cfapi::ProviderConfig config = provider_config_for(*auth);
  if (auto made = base::create_folders(*state.fs, auth->sync_root, kSyncFolderPermissions); !made) {
    return base::fail("could not create sync root " + config.sync_root, std::move(made.error()));
  }
  const ProviderStart start{
      .owner = provider_owner_for(*auth),
      .read_engine = sync_engine_config(*auth),
      .config = config,
      .runtime = runtime,
  };
  if (auto started = start_cfapi_provider(state, start); !started) {
    return std::unexpected(std::move(started.error()));
  }
  auto created = create_root_placeholders(state);
  if (!created) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "root placeholder population failed: {}",
                base::format_error_chain(created.error()));
    return {};
  }
  const IndexCounts counts = count_index_items(state);
  QZ_LOG_INFO(kCfApiProviderLogTarget,
              "files-on-demand ready at {} \xE2\x80\x94 index has {} file(s) and {} folder(s); root: {} "
              "placeholder(s) created, {} existing entr(ies) adopted",
              config.sync_root, counts.files, counts.folders, created->created, created->existing);
  return {};
}

}  // namespace quenzil::app
