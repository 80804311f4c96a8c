// The records of the two ways a folder becomes a sync root: the storage
// provider registration (which also gives the folder its own entry in the
// file manager) and the lower-level cloud-files registration with its
// policies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quenzil::cfapi::platform {

// A folder as the storage provider registration names it.
struct StorageFolder {
  std::u16string path;
};

enum class StorageProviderHydrationPolicy : int32_t { Progressive = 1 };
enum class StorageProviderHydrationPolicyModifier : uint32_t { None = 0 };
enum class StorageProviderPopulationPolicy : int32_t { Full = 1 };
enum class StorageProviderInSyncPolicy : uint32_t { Default = 0 };
enum class StorageProviderHardlinkPolicy : uint32_t { None = 0 };

struct StorageProviderSyncRootInfo {
  std::u16string id;
  std::optional<StorageFolder> path;
  std::u16string display_name_resource;
  std::u16string icon_resource;
  std::u16string version;
  StorageProviderHydrationPolicy hydration_policy = StorageProviderHydrationPolicy::Progressive;
  StorageProviderHydrationPolicyModifier hydration_policy_modifier =
      StorageProviderHydrationPolicyModifier::None;
  StorageProviderPopulationPolicy population_policy = StorageProviderPopulationPolicy::Full;
  StorageProviderInSyncPolicy in_sync_policy = StorageProviderInSyncPolicy::Default;
  StorageProviderHardlinkPolicy hardlink_policy = StorageProviderHardlinkPolicy::None;
  bool show_siblings_as_group = false;
  // The provider's opaque bytes stored with the registration.
  std::string context;
};

using CfGuid = std::array<uint8_t, 16>;

// The sizes the service expects in the two records' `struct_size`.
inline constexpr uint32_t kCfSyncRegistrationSize = 72;
inline constexpr uint32_t kCfSyncPoliciesSize = 24;

struct CfSyncRegistration {
  uint32_t struct_size = 0;
  const char16_t* provider_name = nullptr;     // null-terminated
  const char16_t* provider_version = nullptr;  // null-terminated
  const void* sync_root_identity = nullptr;
  uint32_t sync_root_identity_length = 0;  // bytes
  const void* file_identity = nullptr;
  uint32_t file_identity_length = 0;
  CfGuid provider_id{};
};

inline constexpr uint16_t kCfHydrationPolicyProgressive = 1;
inline constexpr uint16_t kCfHydrationPolicyModifierNone = 0;
inline constexpr uint16_t kCfPopulationPolicyFull = 2;
inline constexpr uint16_t kCfPopulationPolicyModifierNone = 0;
inline constexpr uint32_t kCfInSyncPolicyTrackAll = 0x00FFFFFF;
inline constexpr uint32_t kCfHardlinkPolicyNone = 0;
inline constexpr uint32_t kCfPlaceholderManagementPolicyDefault = 0;

struct CfHydrationPolicy {
  uint16_t primary = 0;
  uint16_t modifier = 0;
};

struct CfPopulationPolicy {
  uint16_t primary = 0;
  uint16_t modifier = 0;
};

struct CfSyncPolicies {
  uint32_t struct_size = 0;
  CfHydrationPolicy hydration;
  CfPopulationPolicy population;
  uint32_t in_sync = 0;
  uint32_t hard_link = 0;
  uint32_t placeholder_management = 0;
};

// Flags of cf_register_sync_root.
inline constexpr uint32_t kCfRegisterFlagNone = 0;
// Registering a root that is already registered updates it.
inline constexpr uint32_t kCfRegisterFlagUpdate = 1;

}  // namespace quenzil::cfapi::platform
