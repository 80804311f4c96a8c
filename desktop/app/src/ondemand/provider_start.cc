#include "app/src/ondemand/provider_start.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/active_operation_guard.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/placeholder_entries.h"
#include "app/src/status_publish/status_refresh.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::app {

base::Result<bool> start_cfapi_provider(const AppState& state, const ProviderStart& start) {
  return state.cfapi_provider_slot->start_for(start.owner, [&]() -> base::Result<cfapi::CfApiProvider> {
    auto read_engine = engine::SyncEngine::connect(start.read_engine, *state.clock, *state.fs);
    if (!read_engine) {
      return base::fail("provider read engine failed to connect",
                        std::move(read_engine.error()).wrap("connecting the provider's read engine failed"));
    }
    auto backend = std::make_shared<CfApiBackend>(state, engine::SharedEngine(std::move(*read_engine)));
    cfapi::ProviderRuntime runtime = start.runtime;
    runtime.in_flight = state.cfapi_provider_slot->in_flight_paths();
    runtime.saves_owed = state.cfapi_provider_slot->saves_owed();
    // A save that starts to wait shows in the status at once; one that is
    // through, in the status the daemon's cycle publishes next (only that
    // knows what else waits).
    runtime.saves_changed = [state] {
      spawn_status_refresh(state);
      state.daemon_wake->notify_one();
    };
    // A save being sent is a running operation until what came of it is
    // counted: the status cannot read "idle" between the end of its upload
    // and its count as owed.
    runtime.save_sending = [state]() -> std::shared_ptr<void> { return std::make_shared<ActiveOperationGuard>(state); };
    // So is a close the service told of, until the provider took it up: the
    // status cannot read "idle" while a save or a new folder waits for a
    // worker. It shows only in a status published meanwhile: most closes
    // have nothing to send.
    runtime.close_heard = [state]() -> std::shared_ptr<void> {
      return std::make_shared<ActiveOperationGuard>(state, OperationShown::kWhenPublished);
    };
    auto started = cfapi::start(runtime, start.config, std::move(backend));
    if (!started) return base::fail("CFAPI provider failed to start", std::move(started.error()));
    return started;
  });
}

base::Result<cfapi::CreatePlaceholdersResult> create_root_placeholders(const AppState& state) {
  base::Result<cfapi::CreatePlaceholdersResult> created = cfapi::CreatePlaceholdersResult{};
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    const std::vector<cfapi::PlaceholderEntry> entries = listing_entries(children_of_folder(state, std::nullopt));
    created = provider.placeholders().create_placeholders(provider.config().sync_root.native(), entries, {});
  });
  return created;
}

void reenumerate_paths(const AppState& state, std::span<const std::string> paths) {
  state.cfapi_provider_slot->reenumerate_paths(paths);
}

bool stop_cfapi_provider(const AppState& state) { return state.cfapi_provider_slot->stop(); }

}  // namespace quenzil::app
