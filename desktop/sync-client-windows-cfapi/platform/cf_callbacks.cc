/*
 * Turns a callback type into the upper-case name used in logs and oracle reports. The switch has
 * no default, so every listed enumerator has its own name, and a value that is not one of them (a
 * uint32_t cast into the enum) falls through to "UNKNOWN".
 */
#include "sync-client-windows-cfapi/platform/cf_callbacks.h"

namespace quenzil::cfapi::platform {

const char* callback_type_name(CfCallbackType type) {
  switch (type) {
    case CfCallbackType::FetchData: return "FETCH_DATA";
    case CfCallbackType::ValidateData: return "VALIDATE_DATA";
    case CfCallbackType::CancelFetchData: return "CANCEL_FETCH_DATA";
    case CfCallbackType::FetchPlaceholders: return "FETCH_PLACEHOLDERS";
    case CfCallbackType::CancelFetchPlaceholders: return "CANCEL_FETCH_PLACEHOLDERS";
    case CfCallbackType::NotifyFileOpenCompletion: return "NOTIFY_FILE_OPEN_COMPLETION";
    case CfCallbackType::NotifyFileCloseCompletion: return "NOTIFY_FILE_CLOSE_COMPLETION";
    case CfCallbackType::NotifyDehydrate: return "NOTIFY_DEHYDRATE";
    case CfCallbackType::NotifyDehydrateCompletion: return "NOTIFY_DEHYDRATE_COMPLETION";
    case CfCallbackType::NotifyDelete: return "NOTIFY_DELETE";
    case CfCallbackType::NotifyDeleteCompletion: return "NOTIFY_DELETE_COMPLETION";
    case CfCallbackType::NotifyRename: return "NOTIFY_RENAME";
    case CfCallbackType::NotifyRenameCompletion: return "NOTIFY_RENAME_COMPLETION";
    case CfCallbackType::None: return "NONE";
  }
  // Reached only for values outside the listed enumerators.
  return "UNKNOWN";
}

}  // namespace quenzil::cfapi::platform
