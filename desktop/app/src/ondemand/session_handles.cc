/*
 * Reads single fields of the application state, each under its own lock held only for the call.
 * The config yields the sync root, and the manifest yields a copy of one entry, so no lock
 * outlives the call.
 */
#include "app/src/ondemand/session_handles.h"

namespace quenzil::app {

base::Result<std::filesystem::path> signed_in_sync_root(const AppState& state) {
  auto config = state.auth_config->lock();
  // Without an account the config holds nothing, so the call fails.
  if (!config->has_value()) return base::fail("not signed in");
  return (*config)->sync_root;
}

std::optional<ManifestEntry> synced_content(const AppState& state, std::string_view key) {
  const auto manifest = state.manifest->lock();
  const auto found = manifest->entries.find(key);
  if (found == manifest->entries.end()) return std::nullopt;
  return found->second;
}

}  // namespace quenzil::app
