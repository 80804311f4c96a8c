#include "app/src/daemon/bootstrap.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/auth/sync_folder_owner.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/placeholder_entries.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

std::string last_component(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Hands `visit` the key of each ordinary file under `sync_root` that the
// index knows; `is_placeholder` tells the provider's placeholders from them.
void visit_leftover_keys(const AppState& state, const std::filesystem::path& sync_root,
                         const PlaceholderTest& is_placeholder, const std::function<void(std::string&)>& visit) {
  const KnownKeyTest indexed = [&](const std::string& key) { return lookup_item_by_path(state, key).has_value(); };
  visit_local_files(*state.fs, sync_root, indexed, is_placeholder, [&](LocalFileEntry& entry) {
    if (entry.state == LocalFileState::kKnownFile) visit(entry.key);
  });
}

}  // namespace

LeftoverAdoption adopt_leftover_files(const AppState& state, const std::filesystem::path& sync_root) {
  LeftoverAdoption outcome;
  const bool provider_runs = state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    const cfapi::Placeholders placeholders = provider.placeholders();
    std::vector<std::string> keys;
    visit_leftover_keys(
        state, sync_root, [&](const std::filesystem::path& path) { return placeholders.is_reparse_point(path.string()); },
        [&](std::string& key) { keys.push_back(std::move(key)); });
    outcome.leftovers = keys.size();
    for (const std::string& key : keys) {
      const std::optional<IndexedItem> record = lookup_item_by_path(state, key);
      if (!record) {
        QZ_LOG_WARN(kCfApiProviderLogTarget, "leftover '{}' is not in the item index; left as a plain file", key);
        continue;
      }
      auto adopted = provider.adopt_placeholder(key, placeholder_entry(key, *record, last_component(key)));
      if (!adopted) {
        QZ_LOG_WARN(kCfApiProviderLogTarget, "could not adopt '{}' as a placeholder: {}", key,
                    base::format_error_chain(adopted.error()));
      } else if (*adopted) {
        ++outcome.adopted;
      }
    }
  });
  // Without a provider (mirror mode) every downloaded file is such a leftover.
  if (!provider_runs) visit_leftover_keys(state, sync_root, {}, [&](std::string&) { ++outcome.leftovers; });
  if (outcome.leftovers == 0) return outcome;
  QZ_LOG_INFO(kCfApiProviderLogTarget, "adopted {} of {} leftover file(s) back into placeholders",
              outcome.adopted, outcome.leftovers);
  return outcome;
}

base::Status bootstrap_session(const DaemonSession& session, const engine::SharedEngine& engine) {
  QZ_TRY_VOID(index_session_spaces(session, engine));
  adopt_leftover_files(session.state, session.auth.sync_root);
  record_sync_folder_owner(*session.state.fs, sync_folder_owner_path(session.state.data_dir), session.auth.sync_root,
                           session.auth.username);
  return {};
}

}  // namespace quenzil::app
