/*
 * Carries out the item commands on local copies. set_item_pinned finds the item in the locked
 * engine's state, gathers it and every item listed below its path, and changes each one's pinned
 * status in the engine in turn. In on-demand mode it then drops the engine lock and sets the
 * placeholder's pin state through the running provider. hydrate_item fetches straight from the
 * server in mirror mode, and otherwise goes through the provider's files. Eviction and the budget
 * sweep pass on to the on-demand eviction routines, and pin_result_json shapes a PinResult for the
 * web side.
 */
#include "app/src/commands/item_commands.h"

#include <vector>

#include "app/src/commands/commands_log.h"
#include "app/src/index/engine_items.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/eviction.h"
#include "app/src/ondemand/hydration.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/pinning.h"
#include "app/src/ondemand/session_handles.h"
#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {
namespace {

// Sets the file service's pin state of the item's placeholder; a failure is
// only a warning.
void pin_placeholder(const AppState& state, const std::filesystem::path& root, const std::string& path,
                     bool pinned) {
  // The pin call needs the placeholder on disk, so the local file is found from the root and the
  // sanitized key rather than from the raw path.
  const std::string key = cfapi::sanitize_relative_path(path);
  const std::filesystem::path local = local_path_for_key(root, key);
  const auto record = lookup_item_by_path(state, path);
  // Only a folder record in the index gets a recursive pin; a file, or a path the index does not
  // hold, is pinned alone.
  const bool recurse = record && record->is_folder;
  // Starts as an error so that, when the slot holds no provider and the callback never runs, the
  // warning below says the provider is not running.
  std::expected<void, std::string> set = std::unexpected(std::string("the on-demand provider is not running"));
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    // Runs only while the slot lends the provider, so the provider cannot be stopped during the
    // blocking call.
    set = set_pin_state_blocking(provider.placeholders(), local.string(), key, pinned, recurse);
  });
  if (!set) QZ_LOG_WARN(kCommandsLogTarget, "could not set the Windows pin state of {}: {}", path, set.error());
}

}  // namespace

SyncMode current_sync_mode(const AppState& state) { return state.sync_mode->get(); }

base::Result<PinResult> set_item_pinned(const AppState& state, std::string_view item_id, bool pinned) {
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  // Kept in an optional so it can be released by reset before the placeholder step, which then
  // runs without the engine held.
  std::optional<engine::SharedEngine::Guard> engine(shared.lock());
  const auto& items = (*engine)->state().items;
  const auto found = items.find(std::string(item_id));
  if (found == items.end()) return base::fail("unknown item " + std::string(item_id));
  const std::string path = found->second.path;

  std::vector<std::string> targets = {std::string(item_id)};
  // An empty path pins the item alone; otherwise every item that items_under_folder finds under
  // that path is added after the item itself.
  if (!path.empty()) {
    const auto pairs = collect_pin_targets(items);
    for (std::string& id : items_under_folder(path, pairs)) targets.push_back(std::move(id));
  }
  // Stops at the first failure, and items already changed keep their new status.
  for (const std::string& target : targets) {
    if (base::Status set = (*engine)->set_pinned(target, pinned); !set) {
      return base::fail("set_pinned(" + target + ") failed: " + set.error().message());
    }
  }
  if (current_sync_mode(state) == SyncMode::kOnDemand) {
    // The engine lock is released here so it is not held while the provider call blocks.
    engine.reset();
    QZ_TRY(const std::filesystem::path root, signed_in_sync_root(state));
    pin_placeholder(state, root, path, pinned);
  }
  QZ_LOG_INFO(kCommandsLogTarget, "{} {} item(s) under {}", pinned ? "pinned" : "unpinned", targets.size(), path);
  // affected counts the item plus those found below it; a folder with two items below gives 3.
  return PinResult{std::string(item_id), pinned, targets.size()};
}

base::Result<EvictResult> evict_item(const AppState& state, std::string_view item_id) {
  return evict_local_copy(state, item_id);
}

base::Result<EvictionSweepResult> run_eviction_sweep(const AppState& state) {
  return evict_to_budget(state, state.storage_budget_bytes->load());
}

base::Result<HydrateResult> hydrate_item(const AppState& state, std::string_view item_id) {
  // Mirror mode keeps whole files, so no placeholder files are passed.
  if (current_sync_mode(state) == SyncMode::kMirror) return hydrate_from_server(state, item_id);
  std::optional<base::Result<HydrateResult>> result;
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    // The files view is built from the provider's platform and placeholders and lives only inside
    // the callback, so the whole transfer runs while the provider is lent.
    const OnDemandFiles files{provider.platform(), provider.placeholders()};
    result = hydrate_from_server(state, item_id, &files);
  });
  // Without a provider hydration gives its own error for the missing files.
  if (!result) return hydrate_from_server(state, item_id);
  // The result was set inside the callback, so it can be moved out of the optional.
  return std::move(*result);
}

nlohmann::ordered_json pin_result_json(const PinResult& result) {
  return nlohmann::ordered_json{
      {"itemId", result.item_id}, {"pinned", result.pinned}, {"affected", result.affected}};
}

}  // namespace quenzil::app
