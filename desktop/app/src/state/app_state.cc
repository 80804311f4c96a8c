/*
 * Builds the shared application state. Each mutable piece is allocated separately and held by a
 * shared pointer (guarded, atomic, or a type of its own), so copies of AppState share the same
 * data and each piece is locked on its own. Values start empty or zero, except the status
 * snapshot, which is stamped with the clock's time, and the sync mode, which starts as on-demand.
 */
#include "app/src/state/app_state.h"

namespace quenzil::app {
namespace {

// Worker count of the "qz-task" pool made at the end of the state.
constexpr size_t kTaskWorkers = 8;

}  // namespace

// clock must not be null, since it is dereferenced at once; data_dir is stored as given.
AppState AppState::create(std::shared_ptr<const base::Clock> clock,
                          std::shared_ptr<base::FileSystem> fs, std::filesystem::path data_dir) {
  // Designated initializers run in the order written, so the throttles and the item index copy
  // clock before the last members move it away.
  const base::Clock& now = *clock;
  // on_demand_available starts false, so until it is set, apply_saved_settings turns the on-demand
  // default into mirror mode.
  return AppState{
      .auth_config = std::make_shared<rt::Guarded<std::optional<AuthConfig>>>(),
      .engine = std::make_shared<rt::Guarded<std::optional<engine::SharedEngine>>>(),
      .activity_log = std::make_shared<ActivityLog>(),
      .status = std::make_shared<rt::Guarded<StatusSnapshot>>(StatusSnapshot::fresh(now)),
      .paused = std::make_shared<std::atomic<bool>>(false),
      .conflicts = std::make_shared<rt::Guarded<std::vector<ConflictRecord>>>(),
      .manifest = std::make_shared<rt::Guarded<SyncManifest>>(),
      .daemon_wake = std::make_shared<rt::Notify>(),
      .reconnect_now = std::make_shared<rt::Notify>(),
      .transfers = std::make_shared<engine::Transfers>(),
      .bandwidth_limits = std::make_shared<rt::Guarded<BandwidthLimits>>(),
      .download_throttle = std::make_shared<engine::TransferThrottle>(clock),
      .upload_throttle = std::make_shared<engine::TransferThrottle>(clock),
      .session_generation = std::make_shared<std::atomic<uint64_t>>(0),
      .session_stops = std::make_shared<SessionStops>(),
      .write_locked_paths = std::make_shared<WriteLockedPaths>(),
      .sync_mode = std::make_shared<rt::Guarded<SyncMode>>(SyncMode::kOnDemand),
      .on_demand_available = std::make_shared<std::atomic<bool>>(false),
      .storage_budget_bytes = std::make_shared<std::atomic<uint64_t>>(0),
      .item_index = std::make_shared<ItemIndex>(clock),
      .applying_paths = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .reported_download_failures = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .gone_before_server_moves = std::make_shared<rt::Guarded<std::map<std::string, std::string>>>(),
      .gone_before_server_deletes = std::make_shared<rt::Guarded<std::map<std::string, ManifestEntry>>>(),
      .found_moved_at_start = std::make_shared<rt::Guarded<std::map<std::string, std::string>>>(),
      .refused_moves_gone_here =
          std::make_shared<rt::Guarded<std::map<std::string, std::pair<std::string, std::string>>>>(),
      .folders_moved_away = std::make_shared<rt::Guarded<std::map<std::string, std::string>>>(),
      .folders_followed_at_start = std::make_shared<rt::Guarded<std::map<std::string, std::set<std::string>>>>(),
      .deleted_folders_kept = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .edits_gone_before_their_move = std::make_shared<rt::Guarded<std::vector<std::string>>>(),
      .files_left_to_the_pass = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .placed_by_pass = std::make_shared<rt::Guarded<PlacedFiles>>(),
      .placeholder_revisions = std::make_shared<rt::Guarded<std::map<std::string, std::string>>>(),
      .reported_refresh_problems = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .active_operations = std::make_shared<std::atomic<uint64_t>>(0),
      .failing_provider_writes = std::make_shared<rt::Guarded<std::set<std::string>>>(),
      .creation_retries = std::make_shared<rt::Guarded<RetrySchedule>>(),
      .browser_sign_in = std::make_shared<BrowserSignInSlot>(),
      .cfapi_provider_slot = std::make_shared<CfApiProviderSlot>(),
      .session_starter = std::make_shared<rt::OnceSlot<std::shared_ptr<SessionStarter>>>(),
      .app_handle_slot = std::make_shared<rt::OnceSlot<std::shared_ptr<AppHandle>>>(),
      .clock = std::move(clock),
      .fs = std::move(fs),
      .data_dir = std::move(data_dir),
      .tasks = std::make_shared<rt::TaskPool>("qz-task", kTaskWorkers),
  };
}

}  // namespace quenzil::app
