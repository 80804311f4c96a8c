/*
 * Keeps the sync manifest's per-file entries in step with on-demand transfers. Each call trims the
 * key and takes the manifest's lock. It then changes one entry and saves the whole manifest while
 * still holding the lock. A failed save is logged, not returned.
 */
#include "app/src/ondemand/synced_files.h"

#include <string>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/state_services/session_files.h"
#include "base/log/log.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {

void record_synced_file(const AppState& state, std::string_view key, std::string_view revision_id,
                        std::string_view sha256_hex) {
  const std::string trimmed = store::trim_leading_slashes(key);
  // A key made only of slashes trims to empty and is skipped, like a missing revision or hash.
  if (trimmed.empty() || revision_id.empty() || sha256_hex.empty()) return;
  const auto manifest = state.manifest->lock();
  manifest->record(trimmed, revision_id, ManifestHash(sha256_hex));
  if (auto saved = save_manifest(state, *manifest); !saved) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not save the manifest after recording {}: {}", trimmed,
                base::format_error_chain(saved.error()));
  }
}

void forget_synced_file(const AppState& state, std::string_view key) {
  const std::string trimmed = store::trim_leading_slashes(key);
  const auto manifest = state.manifest->lock();
  // Without an entry nothing changes, so no save is attempted.
  if (!manifest->entries.contains(trimmed)) return;
  manifest->forget(trimmed);
  if (auto saved = save_manifest(state, *manifest); !saved) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not save the manifest after forgetting {}: {}", trimmed,
                base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
