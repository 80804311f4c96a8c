#include "app/src/ondemand/synced_files.h"

#include <string>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/state_services/session_files.h"
#include "base/log/log.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {

void forget_synced_file(const AppState& state, std::string_view key) {
  const std::string trimmed = store::trim_leading_slashes(key);
  const auto manifest = state.manifest->lock();
  if (!manifest->entries.contains(trimmed)) return;
  manifest->forget(trimmed);
  if (auto saved = save_manifest(state, *manifest); !saved) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not save the manifest after forgetting {}: {}", trimmed,
                base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
