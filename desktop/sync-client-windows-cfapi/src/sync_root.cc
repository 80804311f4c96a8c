/*
 * Registers and unregisters the sync root through the cloud-files API. Registration fills a record
 * with the provider's name, version and identity, plus a policy set, and passes both with the
 * update flag. Unregistering never reports failure to its caller; the platform's answer only
 * selects the log level.
 */
#include "sync-client-windows-cfapi/src/sync_root.h"

#include <fmt/format.h>

#include <string>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

base::Status register_sync_root_cf(platform::Platform& platform, const ProviderConfig& config) {
  const std::string& root = config.sync_root.native();
  const std::u16string provider_name = platform::to_utf16(config.provider_name);
  const std::u16string provider_version = platform::to_utf16(config.provider_version);
  // The identity goes in as the raw bytes of its UTF-16 form, with their byte count. The record
  // keeps pointers into these locals, so they must stay alive until cf_register_sync_root returns,
  // which holds because they last to the end of the function.
  const std::string identity = platform::utf16_bytes(platform::to_utf16(config.sync_root_identity));

  platform::CfSyncRegistration registration;
  // Each struct carries its own size constant, which the test pins.
  registration.struct_size = platform::kCfSyncRegistrationSize;
  registration.provider_name = provider_name.c_str();
  registration.provider_version = provider_version.c_str();
  registration.sync_root_identity = identity.data();
  registration.sync_root_identity_length = static_cast<uint32_t>(identity.size());
  registration.file_identity = nullptr;
  registration.file_identity_length = 0;
  registration.provider_id = {};

  platform::CfSyncPolicies policies;
  policies.struct_size = platform::kCfSyncPoliciesSize;
  policies.hydration = {platform::kCfHydrationPolicyProgressive, platform::kCfHydrationPolicyModifierNone};
  policies.population = {platform::kCfPopulationPolicyFull, platform::kCfPopulationPolicyModifierNone};
  policies.in_sync = platform::kCfInSyncPolicyTrackAll;
  policies.hard_link = platform::kCfHardlinkPolicyNone;
  policies.placeholder_management = platform::kCfPlaceholderManagementPolicyDefault;

  const auto registered = platform.cf_register_sync_root(platform::path_to_utf16(root), registration, policies,
                                                         platform::kCfRegisterFlagUpdate);
  if (!registered) return service_failure(fmt::format("CfRegisterSyncRoot failed for {}", root), registered.error());
  QZ_LOG_INFO(kSyncRootLog, "registered sync root at {}", root);
  return {};
}

base::Status unregister_sync_root_cf(platform::Platform& platform, const ProviderConfig& config) {
  const std::string& root = config.sync_root.native();
  const auto removed = platform.cf_unregister_sync_root(platform::path_to_utf16(root));
  if (removed) {
    QZ_LOG_INFO(kSyncRootLog, "unregistered sync root at {}", root);
  } else if (removed.error() == platform::kHrSyncRootNotRegistered) {
    QZ_LOG_DEBUG(kSyncRootLog, "sync root at {} was already unregistered", root);
  } else {
    QZ_LOG_WARN(kSyncRootLog, "CfUnregisterSyncRoot({}) failed: {}", root, platform::hresult_text(removed.error()));
  }
  return {};
}

}  // namespace quenzil::cfapi
