// The log targets of the provider: each names a part of it, so a filter can
// show one part's messages ("quenzil_sync_cfapi::placeholders=debug").
#pragma once

#include <string_view>

namespace quenzil::cfapi {

inline constexpr std::string_view kProviderLog = "quenzil_sync_cfapi::provider";
inline constexpr std::string_view kTransferLog = "quenzil_sync_cfapi::transfer";
inline constexpr std::string_view kPlaceholdersLog = "quenzil_sync_cfapi::placeholders";
inline constexpr std::string_view kShellLog = "quenzil_sync_cfapi::shell";
inline constexpr std::string_view kShellRegistrationLog = "quenzil_sync_cfapi::shell_registration";
inline constexpr std::string_view kSyncRootLog = "quenzil_sync_cfapi::sync_root";

}  // namespace quenzil::cfapi
