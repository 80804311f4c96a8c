// The sync root registered through the storage provider registration, the
// preferred way: it also gives the folder its own entry, with the client's
// name and icon, in the file manager's navigation pane. Provider start
// tries it first; unregistering the provider removes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::cfapi {

// "Quenzil!<sync_root_identity>!Quenzil": the id the client registers,
// unregisters and recognises its own registration by.
std::string sync_root_registration_id(const ProviderConfig& config);

// Registers the trimmed sync root under the registration id, first
// removing other ids that point at the same folder; when the folder is
// still claimed (access denied) it unregisters its own id and tries once
// more.
base::Status register_sync_root_winrt(platform::Platform& platform, const ProviderConfig& config);

// Unregisters every registration of another id than `registration_id`
// whose folder is `root_path` (trailing separators and ASCII case aside);
// answers how many went.
base::Result<uint32_t> remove_stale_registrations(platform::Platform& platform, std::string_view root_path,
                                                  std::string_view registration_id);

base::Status unregister_sync_root_winrt(platform::Platform& platform, const ProviderConfig& config);

}  // namespace quenzil::cfapi
