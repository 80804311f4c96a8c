#include "app/ondemand/provider_start.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/local_state/item_index_services.h"
#include "app/ondemand/cfapi_backend.h"
#include "app/ondemand/placeholder_entries.h"
#include "engine/shared_engine.h"
#include "engine/sync_engine.h"
#include "cfapi/root_paths.h"

namespace quenzil::app {

base::Result<bool> start_cfapi_provider(const AppState& state, const ProviderStart& start) {
  return state.cfapi_provider_slot->start_for(start.owner, [&]() -> base::Result<cfapi::CfApiProvider> {
    auto read_engine = engine::SyncEngine::connect(start.read_engine, *state.clock, *state.fs);
    if (!read_engine) return base::fail("failed to connect the read engine", std::move(read_engine.error()));
    auto backend = std::make_shared<CfApiBackend>(state, engine::SharedEngine(std::move(*read_engine)));
    cfapi::ProviderRuntime runtime = start.runtime;
    runtime.in_flight = state.cfapi_provider_slot->in_flight_paths();
    return cfapi::start(runtime, start.config, std::move(backend));
  });
}

base::Status create_root_placeholders(const AppState& state) {
  base::Status created;
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    const std::vector<cfapi::PlaceholderEntry> entries = listing_entries(children_of_folder(state, std::nullopt));
    auto made = provider.placeholders().create_placeholders(cfapi::trimmed_sync_root(provider.config()), entries, {});
    if (!made) created = std::unexpected(std::move(made.error()));
  });
  return created;
}

void reenumerate_paths(const AppState& state, std::span<const std::string> paths) {
  state.cfapi_provider_slot->reenumerate_paths(paths);
}

bool stop_cfapi_provider(const AppState& state) { return state.cfapi_provider_slot->stop(); }

}  // namespace quenzil::app
