// The provider's answers to the on-demand file service (cf_execute): data
// and placeholder transfers and the acknowledgements of deletes, renames and
// dehydrations, with the record sizes the service checks.
#pragma once

#include <cstdint>

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/cf_placeholders.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"

namespace quenzil::cfapi::platform {

enum class CfOperationType : uint32_t {
  TransferData = 0,          // answers FETCH_DATA
  TransferPlaceholders = 4,  // answers FETCH_PLACEHOLDERS
  AckDehydrate = 5,          // answers NOTIFY_DEHYDRATE
  AckDelete = 6,             // answers NOTIFY_DELETE
  AckRename = 7,             // answers NOTIFY_RENAME
};

// "TRANSFER_DATA", "ACK_DELETE", ...
const char* operation_type_name(CfOperationType type);

// The sizes the service expects in `struct_size` and `param_size`; a record
// with another size is refused with kHrInvalidArgument.
inline constexpr uint32_t kCfOperationInfoSize = 48;
inline constexpr uint32_t kCfOperationParametersSize = 48;

struct CfOperationInfo {
  uint32_t struct_size = 0;
  CfOperationType type = CfOperationType::TransferData;
  // The three keys of the request being answered, as its callback gave them.
  CfConnectionKey connection_key = 0;
  CfTransferKey transfer_key = 0;
  const void* correlation_vector = nullptr;
  const void* sync_status = nullptr;
  CfRequestKey request_key = 0;
};

// Flag of a TRANSFER_PLACEHOLDERS answer: the folder is now fully listed and
// is not to be asked for again (until population is enabled once more).
inline constexpr uint32_t kCfOperationTransferPlaceholdersFlagNone = 0;
inline constexpr uint32_t kCfOperationTransferPlaceholdersFlagDisableOnDemandPopulation = 2;

// Only the member of the operation's own type is read (and written back).
struct CfOperationParameters {
  uint32_t param_size = 0;
  struct TransferData {
    uint32_t flags = 0;
    // kStatusSuccess delivers `buffer`; kStatusTransferFailed fails the range.
    NtStatus completion_status = kStatusSuccess;
    const void* buffer = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
  } transfer_data;
  struct TransferPlaceholders {
    uint32_t flags = 0;
    NtStatus completion_status = kStatusSuccess;
    int64_t placeholder_total_count = 0;
    // Each record's `result` is written by the service.
    CfPlaceholderCreateInfo* placeholder_array = nullptr;
    uint32_t placeholder_count = 0;
    uint32_t entries_processed = 0;  // written by the service
  } transfer_placeholders;
  struct AckDehydrate {
    uint32_t flags = 0;
    // kStatusSuccess allows the dehydration, kStatusRefused refuses it.
    NtStatus completion_status = kStatusSuccess;
    const void* file_identity = nullptr;
    uint32_t file_identity_length = 0;
  } ack_dehydrate;
  struct AckDelete {
    uint32_t flags = 0;
    NtStatus completion_status = kStatusSuccess;  // or kStatusRefused
  } ack_delete;
  struct AckRename {
    uint32_t flags = 0;
    NtStatus completion_status = kStatusSuccess;  // or kStatusRefused
  } ack_rename;
};

}  // namespace quenzil::cfapi::platform
