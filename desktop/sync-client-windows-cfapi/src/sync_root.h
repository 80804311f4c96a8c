// The sync root registered and unregistered through the cloud-files
// registration: the way that always works, but gives the folder no entry
// of its own in the file manager. Provider start falls back to it when the
// storage provider registration fails; unregistering the provider removes
// it in any case.
#pragma once

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::cfapi {

// Registers the trimmed sync root with the provider's name, version and
// identity and the provider's policies, updating an earlier registration.
base::Status register_sync_root_cf(platform::Platform& platform, const ProviderConfig& config);

// Removes the registration; a root that is not registered, and any other
// failure, are only logged: the result is always success.
base::Status unregister_sync_root_cf(platform::Platform& platform, const ProviderConfig& config);

}  // namespace quenzil::cfapi
