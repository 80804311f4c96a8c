// The requests and notifications the on-demand file service sends the
// provider: callback types, the information and parameter records each
// callback receives, and the table the provider connects with. The provider
// decodes these; the simulator fills them.
#pragma once

#include <cstdint>

namespace quenzil::cfapi::platform {

class Platform;

using CfConnectionKey = int64_t;
using CfTransferKey = int64_t;
using CfRequestKey = int64_t;

enum class CfCallbackType : uint32_t {
  FetchData = 0,  // answer: TRANSFER_DATA for the required range
  ValidateData = 1,
  CancelFetchData = 2,
  FetchPlaceholders = 3,  // answer: TRANSFER_PLACEHOLDERS
  CancelFetchPlaceholders = 4,
  NotifyFileOpenCompletion = 5,
  NotifyFileCloseCompletion = 6,
  NotifyDehydrate = 7,  // answer: ACK_DEHYDRATE
  NotifyDehydrateCompletion = 8,
  NotifyDelete = 9,  // answer: ACK_DELETE
  NotifyDeleteCompletion = 10,
  NotifyRename = 11,  // answer: ACK_RENAME
  NotifyRenameCompletion = 12,
  None = 0xFFFFFFFF,  // ends a callback table
};

// "FETCH_DATA", "NOTIFY_DELETE", ...: the names in logs and oracle reports.
const char* callback_type_name(CfCallbackType type);

// What every callback receives. The pointers are valid only for the duration
// of the call: a handler copies what it needs.
struct CfCallbackInfo {
  CfConnectionKey connection_key = 0;
  // The context the provider gave when it connected; may be null.
  void* callback_context = nullptr;
  // Null-terminated; the item's full path with "\" separators and no drive
  // letter. Not guaranteed to be well-formed UTF-16.
  const char16_t* normalized_path = nullptr;
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  // The placeholder's file identity as stored; null with length 0 when the
  // item has none. The length is in bytes and may be odd.
  const void* file_identity = nullptr;
  uint32_t file_identity_length = 0;
  // The item's logical size in bytes.
  int64_t file_size = 0;
  // The service that raised the callback, through which it is answered.
  // A handler without its context answers through it: the context is how a
  // provider finds its own state, not how it reaches the service.
  Platform* platform = nullptr;
};

// The parts of the callback parameters that belong to each callback type;
// only the member of the callback's own type is meaningful.
struct CfCallbackParameters {
  uint32_t param_size = 0;
  struct FetchData {
    uint32_t flags = 0;
    // The range a waiting program needs now.
    int64_t required_file_offset = 0;
    int64_t required_length = 0;
    // A wider range the provider may serve in the same answer.
    int64_t optional_file_offset = 0;
    int64_t optional_length = 0;
  } fetch_data;
  struct Cancel {
    uint32_t flags = 0;
    int64_t file_offset = 0;
    int64_t length = 0;
  } cancel;
  struct Rename {
    uint32_t flags = 0;
    // Null-terminated full path of the rename's target; it may lie outside
    // the sync root (the Recycle Bin, another folder of the volume).
    const char16_t* target_path = nullptr;
  } rename;
  struct RenameCompletion {
    uint32_t flags = 0;
    // Null-terminated full path the item had before the rename.
    const char16_t* source_path = nullptr;
  } rename_completion;
};

// Runs on a thread of the service, any thread, several at once. Either
// pointer may be null. A handler must not block: it copies what it needs,
// hands the work on, and answers later through cf_execute.
using CfCallback = void (*)(const CfCallbackInfo* info, const CfCallbackParameters* parameters);

struct CfCallbackRegistration {
  CfCallbackType type = CfCallbackType::None;
  CfCallback callback = nullptr;
};

// Flags of cf_connect_sync_root.
inline constexpr uint32_t kCfConnectFlagNone = 0;
inline constexpr uint32_t kCfConnectFlagRequireFullFilePath = 4;

}  // namespace quenzil::cfapi::platform
