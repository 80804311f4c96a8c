/*
 * Registers the sync root with the storage provider sync-root manager, and removes that
 * registration again. Registration resolves the root as a folder object, fills the registration
 * record from the config, sweeps away other ids claiming the same folder, then registers. When
 * access is denied, it unregisters its own id and retries once. Failures return errors carrying
 * the service code as cause, except the sweep, which only logs. The registration id built here is
 * the one key for registering, unregistering and telling the client's own entry apart from stale
 * ones.
 */
#include "sync-client-windows-cfapi/src/shell_registration.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "base/ascii_case.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

namespace {

// The folder key compared in the sweep. For example, "C:\Sync\" and "c:\SYNC" give the same key;
// letters outside A to Z keep their case.
std::string folded_folder(std::string_view path) { return base::ascii_folded(trim_trailing_separators(path)); }

}  // namespace

// The identity is placed between the fixed parts as it is. The same config always yields the same
// id, which lets remove_stale_registrations skip the client's own entry.
std::string sync_root_registration_id(const ProviderConfig& config) {
  return fmt::format("Quenzil!{}!Quenzil", config.sync_root_identity);
}

base::Status register_sync_root_winrt(platform::Platform& platform, const ProviderConfig& config) {
  const std::string& root = config.sync_root.native();
  const std::string id = sync_root_registration_id(config);

  // The folder must resolve before anything is touched. A missing root therefore fails here and
  // leaves every existing registration in place.
  auto folder = platform.get_folder_from_path(platform::path_to_utf16(root));
  if (!folder) {
    // An argument the lookup refuses outright never started it; anything
    // else is the lookup itself failing, usually a missing folder.
    if (folder.error() == platform::kHrInvalidArgument || folder.error() == platform::kHrInvalidName) {
      return service_failure("GetFolderFromPathAsync failed — does the sync root exist?", folder.error());
    }
    return service_failure("resolving the sync root as a StorageFolder failed", folder.error());
  }

  platform::StorageProviderSyncRootInfo info;
  info.id = platform::to_utf16(id);
  info.path = std::move(*folder);
  info.display_name_resource = platform::to_utf16(config.display_name);
  info.icon_resource = platform::to_utf16(config.icon_resource);
  info.version = platform::to_utf16(config.provider_version);
  info.hydration_policy = platform::StorageProviderHydrationPolicy::Progressive;
  info.hydration_policy_modifier = platform::StorageProviderHydrationPolicyModifier::None;
  info.population_policy = platform::StorageProviderPopulationPolicy::Full;
  info.in_sync_policy = platform::StorageProviderInSyncPolicy::Default;
  info.hardlink_policy = platform::StorageProviderHardlinkPolicy::None;
  info.show_siblings_as_group = false;
  info.context = config.sync_root_identity;

  // The sweep runs before Register so that an old id cannot keep claiming this folder. Its failure
  // is only logged, and registration goes on.
  if (const auto removed = remove_stale_registrations(platform, root, id); !removed) {
    QZ_LOG_WARN(kShellRegistrationLog, "could not check for stale sync-root registrations: {}",
                base::format_error_chain(removed.error()));
  }

  auto registered = platform.sync_root_manager_register(info);
  // Only access denied leads to the retry, and only once. The unregister result is dropped because
  // the second Register's outcome decides.
  if (!registered && registered.error() == platform::kHrAccessDenied) {
    QZ_LOG_WARN(kShellRegistrationLog, "sync root path {} is still claimed; re-claiming id '{}'", root, id);
    (void)platform.sync_root_manager_unregister(info.id);
    registered = platform.sync_root_manager_register(info);
    if (!registered) {
      return service_failure("StorageProviderSyncRootManager::Register failed after re-claiming", registered.error());
    }
  }
  // Reached when the first attempt failed with any code other than access denied. A successful
  // retry falls through to success.
  if (!registered) return service_failure("StorageProviderSyncRootManager::Register failed", registered.error());
  QZ_LOG_INFO(kShellRegistrationLog, "registered sync root '{}' via WinRT — Explorer entry created for '{}'", id, config.display_name);
  return {};
}

base::Result<uint32_t> remove_stale_registrations(platform::Platform& platform, std::string_view root_path,
                                                  std::string_view registration_id) {
  const std::string root = folded_folder(root_path);
  const auto roots = platform.sync_root_manager_current_sync_roots();
  if (!roots) return service_failure("GetCurrentSyncRoots failed", roots.error());
  uint32_t removed = 0;
  for (const platform::StorageProviderSyncRootInfo& other : *roots) {
    const std::optional<std::string> id = platform::from_utf16(other.id);
    // Skips entries whose id does not convert from UTF-16, the client's own id, and entries with
    // no folder. Unconvertible folder paths are skipped on the next line.
    if (!id || *id == registration_id || !other.path) continue;
    const std::optional<std::string> path = platform::path_from_utf16(other.path->path);
    if (!path || folded_folder(*path) != root) continue;
    // A failed unregister is logged and not counted, and the sweep moves on. The count is the
    // number of entries actually removed, and the whole call fails only when listing fails.
    if (const auto gone = platform.sync_root_manager_unregister(other.id); !gone) {
      QZ_LOG_WARN(kShellRegistrationLog, "could not remove stale registration '{}': {}", *id, platform::hresult_text(gone.error()));
      continue;
    }
    QZ_LOG_WARN(kShellRegistrationLog, "removed a stale sync-root registration '{}' pointing at {}", *id, root_path);
    ++removed;
  }
  return removed;
}

base::Status unregister_sync_root_winrt(platform::Platform& platform, const ProviderConfig& config) {
  const std::string id = sync_root_registration_id(config);
  // Unlike the cloud-files variant, a registration that is already gone is returned as an error
  // here.
  const auto removed = platform.sync_root_manager_unregister(platform::to_utf16(id));
  if (!removed) return service_failure("StorageProviderSyncRootManager::Unregister failed", removed.error());
  QZ_LOG_INFO(kShellRegistrationLog, "unregistered sync root '{}' (Explorer entry removed)", id);
  return {};
}

}  // namespace quenzil::cfapi
