// Placeholder records and flags of the on-demand file service: the creation
// record of one placeholder, its file-system metadata, the flags of the
// create, convert and update calls, pin and in-sync states and the basic
// placeholder information.
#pragma once

#include <cstdint>
#include <string>

#include "sync-client-windows-cfapi/platform/result_codes.h"

namespace quenzil::cfapi::platform {

// File attributes, as reported for items and written in creation records.
inline constexpr uint32_t kFileAttributeReadonly = 0x1;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
// Placeholders, symbolic links and junctions.
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
// Some of the file's content is not on the disk: reading it fetches it.
inline constexpr uint32_t kFileAttributeRecallOnDataAccess = 0x400000;

// Times are file times: 100 ns units since 1601-01-01 UTC.
struct CfFsBasicInfo {
  int64_t creation_time = 0;
  int64_t last_access_time = 0;
  int64_t last_write_time = 0;
  int64_t change_time = 0;
  uint32_t file_attributes = 0;
};

struct CfFsMetadata {
  CfFsBasicInfo basic_info;
  int64_t file_size = 0;
};

// The longest file identity the service stores, in bytes.
inline constexpr uint32_t kCfPlaceholderMaxFileIdentityLength = 4096;

// Flags of one creation record.
inline constexpr uint32_t kCfPlaceholderCreateFlagNone = 0;
// A folder created without it is listed on demand (FETCH_PLACEHOLDERS).
inline constexpr uint32_t kCfPlaceholderCreateFlagDisableOnDemandPopulation = 1;
inline constexpr uint32_t kCfPlaceholderCreateFlagMarkInSync = 2;

// One placeholder to create. The service writes the entry's outcome into
// `result`; the pointers stay owned by the caller.
struct CfPlaceholderCreateInfo {
  // Null-terminated name of the new item in the target folder: one
  // component, never a path.
  const char16_t* relative_file_name = nullptr;
  CfFsMetadata fs_metadata;
  const void* file_identity = nullptr;
  uint32_t file_identity_length = 0;  // bytes
  uint32_t flags = kCfPlaceholderCreateFlagNone;
  HResult result = 0;
  int64_t create_usn = 0;
};

// Flags of cf_create_placeholders.
inline constexpr uint32_t kCfCreateFlagNone = 0;
inline constexpr uint32_t kCfCreateFlagStopOnError = 1;

// Flags of cf_convert_to_placeholder.
inline constexpr uint32_t kCfConvertFlagNone = 0;
inline constexpr uint32_t kCfConvertFlagMarkInSync = 1;
inline constexpr uint32_t kCfConvertFlagEnableOnDemandPopulation = 4;

// Flags of cf_update_placeholder.
inline constexpr uint32_t kCfUpdateFlagNone = 0;
inline constexpr uint32_t kCfUpdateFlagMarkInSync = 2;
// Drops the local content; the next read fetches it again.
inline constexpr uint32_t kCfUpdateFlagDehydrate = 4;
inline constexpr uint32_t kCfUpdateFlagEnableOnDemandPopulation = 8;

enum class CfPinState : uint32_t {
  Unspecified = 0,
  Pinned = 1,  // keep the content on this device
  Unpinned = 2,
  Excluded = 3,
  Inherit = 4,
};

// Flags of cf_set_pin_state.
inline constexpr uint32_t kCfSetPinFlagNone = 0;
inline constexpr uint32_t kCfSetPinFlagRecurse = 1;

enum class CfInSyncState : uint32_t {
  NotInSync = 0,
  InSync = 1,
};

inline constexpr uint32_t kCfSetInSyncFlagNone = 0;

// What cf_get_placeholder_info reads.
struct CfPlaceholderBasicInfo {
  CfPinState pin_state = CfPinState::Unspecified;
  CfInSyncState in_sync_state = CfInSyncState::NotInSync;
  int64_t file_id = 0;
  int64_t sync_root_file_id = 0;
  // The stored identity bytes (at most kCfPlaceholderMaxFileIdentityLength).
  std::string file_identity;
};

// The outcome of cf_create_placeholders: the HRESULT of the call (the first
// failing entry's when any entry failed; each entry's own is in its
// `result`) and how many entries the service went through.
struct CfCreatePlaceholdersResult {
  HResult result = kSOk;
  uint32_t entries_processed = 0;
};

}  // namespace quenzil::cfapi::platform
