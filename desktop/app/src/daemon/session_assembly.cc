/*
 * Builds the parts of a daemon session and sets up its first state. index_session_spaces takes the
 * engine's lock, sends the space selection, lists the selected trees and rebuilds the item index
 * from the engine's items, logging counts after the lock is released. start_on_demand_mode creates
 * the sync folder, lists what is in it when no provider runs yet, starts the provider, reconciles
 * with a FUSE service's held files, creates the root placeholders, then adopts or finds waiting
 * creations. The remaining functions fill value structs from AuthConfig.
 */
#include "app/src/daemon/session_assembly.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/daemon/account_engine_config.h"
#include "app/src/daemon/bootstrap.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/state_services/session_files.h"
#include "app/src/ondemand/creation_retries.h"
#include "app/src/ondemand/held_copies.h"
#include "app/src/ondemand/provider_start.h"
#include "base/files.h"
#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::app {

namespace {

// The selection sent and taken back, and every selected space listed with
// its own item; on the engine the caller holds.
base::Result<engine::TreeWalk> list_session_spaces(engine::SyncEngine& engine,
                                                   const std::vector<std::string>& selected) {
  // Selecting, refreshing and listing run in this order; QZ_TRY returns on the first failure and
  // the later steps do not run.
  QZ_TRY_VOID(engine::select_spaces(engine, selected));
  QZ_TRY_VOID(engine::refresh_selected_spaces(engine));
  QZ_TRY(engine::TreeWalk walk, engine::list_selected_trees(engine, engine::kTreePageSize));
  // A server whose tree names a folder twice, or loops, was listed once.
  for (const std::string& folder : walk.repeated_folders) {
    QZ_LOG_WARN(kDaemonLogTarget, "the server listed folder '{}' more than once; its items were taken once", folder);
  }
  // A listing cut short keeps what it returned; the cycles show why.
  for (const std::string& unfinished : walk.unfinished_listings) {
    // Each unfinished listing is noted under its own subject, "listing:" followed by its text,
    // with no item name.
    engine.note_server_problem("listing:" + unfinished, {.name = {}, .text = unfinished});
  }
  for (const engine::TreeWalk::UnfetchedRoot& root : walk.unfetched_roots) {
    // A space root that could not be fetched is only logged; the walk is still returned.
    QZ_LOG_WARN(kDaemonLogTarget, "could not fetch space root item {}: {}", root.space_id, root.error.message());
  }
  return walk;
}

// A service that keeps the fetched bytes across runs (the FUSE mount) knows
// at its start what the run before this one fetched and gave back, also
// when that run ended without telling the statuses: they are brought in
// line with it, but for what was read since `started_ms`.
void reconcile_with_service(const AppState& state, const cfapi::ProviderRuntime& runtime,
                            const std::filesystem::path& sync_root, uint64_t started_ms) {
  // Only the FUSE platform keeps fetched bytes across runs; any other platform returns here with
  // nothing to reconcile.
  const auto* service = dynamic_cast<const cfapi::platform::FusePlatform*>(&runtime.platform);
  if (service == nullptr) return;
  // The held files are passed as a callable that builds the list, rather than as a list taken up
  // front.
  const auto held = [&] {
    std::vector<HeldCopy> out;
    for (cfapi::platform::FusePlatform::HeldFile& file : service->held_files(sync_root)) {
      out.push_back(HeldCopy{.path = std::move(file.path),
                             .revision_id = cfapi::revision_of_identity(file.identity),
                             .size = file.size,
                             .present = file.present});
    }
    return out;
  };
  const auto reconciled = reconcile_held_copies(state, held, started_ms);
  // A failed reconciliation is logged and not returned, so the provider's start goes on.
  if (!reconciled) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "could not bring the local copies in line with the sync folder: {}",
                base::format_error_chain(reconciled.error()));
    return;
  }
  // Logs only when at least one copy was made local or given back.
  if (reconciled->made_local != 0 || reconciled->made_cloud != 0) {
    QZ_LOG_INFO(kCfApiProviderLogTarget,
                "local copies in line with the sync folder: {} held here, {} given back, that the records missed",
                reconciled->made_local, reconciled->made_cloud);
  }
}

}  // namespace

DaemonServices daemon_services(std::optional<cfapi::ProviderRuntime> provider_runtime, WsBridgeOptions bridge) {
  return DaemonServices{
      .provider_runtime = std::move(provider_runtime),
      .bridge = std::move(bridge),
      .queue_local_file = [](const AppState& state, const engine::SharedEngine& engine,
                             const std::filesystem::path& path, std::string_view key) -> base::Result<bool> {
        // The closure answers only whether the change was enqueued; errors from
        // handle_local_change are passed on.
        QZ_TRY(const LocalChangeResult handled, handle_local_change(state, engine, path, key));
        return handled.enqueued;
      }};
}

DaemonSession make_session(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth,
                           uint64_t generation, DaemonConfig config, DaemonServices services) {
  return DaemonSession{.app = std::move(app),
                       .auth = std::move(auth),
                       .config = std::move(config),
                       .state = state,
                       .generation = generation,
                       .services = std::move(services)};
}

cfapi::ProviderConfig provider_config_for(const AuthConfig& auth) {
  return cfapi::ProviderConfig{
      .sync_root = auth.sync_root,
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
      .sync_root = auth.sync_root,
  };
}

base::Result<engine::TreeWalk> index_session_spaces(const DaemonSession& session, const engine::SharedEngine& engine) {
  size_t items = 0;
  engine::TreeWalk walk;
  {
    // The lock is held across listing and the index rebuild, and the item count is taken before it
    // is released.
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    QZ_TRY(walk, list_session_spaces(*held, session.auth.selected_space_ids));
    rebuild_item_index(session.state, held->state().items);
    items = held->state().items.size();
  }
  // Counting happens after the lock is released, reading only the session state.
  const IndexCounts counts = count_index_items(session.state);
  QZ_LOG_INFO(kDaemonLogTarget, "item index: {} file(s), {} folder(s) from {} item(s)", counts.files,
              counts.folders, items);
  return walk;
}

void load_session_files(const AppState& state) {
  load_manifest_into(state);
  load_conflicts_into(state);
}

base::Status start_on_demand_mode(const AppState& state, const cfapi::ProviderRuntime& runtime) {
  const std::optional<AuthConfig> auth = state.auth_config->get();
  // Without sign-in there is no sync folder or account to start a provider for.
  if (!auth) return base::fail("not signed in");
  const cfapi::ProviderConfig config = provider_config_for(*auth);
  if (auto made = base::create_folders(*state.fs, auth->sync_root, kSyncFolderPermissions); !made) {
    return base::fail("could not create sync root " + config.sync_root.string(), std::move(made.error()));
  }
  // What is there already, listed before the service's mount covers the
  // folder (not when a provider runs already: its files were adopted when
  // it started, and the mount may cover the folder).
  std::optional<FolderBeforeMount> before;
  // An empty owner means no provider runs, so the folder is listed before a mount may cover it.
  if (!state.cfapi_provider_slot->owner()) before = look_before_mount(state, auth->sync_root);
  const ProviderStart start{
      .owner = provider_owner_for(*auth),
      .read_engine = sync_engine_config(*auth),
      .config = config,
      .runtime = runtime,
  };
  // The time is taken before the start, so reads made while the provider starts count as being
  // after `started_ms` and keep their status.
  const uint64_t started_ms = state.clock->now_ms();
  auto started = start_cfapi_provider(state, start);
  if (!started) return std::unexpected(std::move(started.error()));
  // Reconciles only when start_cfapi_provider answers true.
  if (*started) reconcile_with_service(state, runtime, config.sync_root, started_ms);
  // A failure here is reported only after the adoption steps, so leftover keys and waiting
  // creations are handled even when placeholders failed.
  auto created = create_root_placeholders(state);
  // With a listing from before the mount, its leftover keys and waiting creations are used;
  // otherwise waiting creations are found by reading the sync folder.
  if (before) {
    adopt_leftover_keys(state, before->leftover_keys);
    take_up_waiting_creations(state, std::move(before->waiting_creations));
  } else {
    find_waiting_creations(state, config.sync_root);
  }
  if (!created) {
    QZ_LOG_WARN(kCfApiProviderLogTarget, "root placeholder population failed: {}",
                base::format_error_chain(created.error()));
    // A placeholder failure is logged and the start still returns success.
    return {};
  }
  const IndexCounts counts = count_index_items(state);
  QZ_LOG_INFO(kCfApiProviderLogTarget,
              "files-on-demand ready at {} \xE2\x80\x94 index has {} file(s) and {} folder(s); root: {} "
              "placeholder(s) created, {} existing entr(ies) adopted",
              config.sync_root.string(), counts.files, counts.folders, created->created, created->existing);
  return {};
}

}  // namespace quenzil::app
