/*
 * Names each operation type for logs. As with the callback names, a value outside the enumerators
 * gets "UNKNOWN".
 */
#include "sync-client-windows-cfapi/platform/cf_operations.h"

namespace quenzil::cfapi::platform {

const char* operation_type_name(CfOperationType type) {
  switch (type) {
    case CfOperationType::TransferData: return "TRANSFER_DATA";
    case CfOperationType::TransferPlaceholders: return "TRANSFER_PLACEHOLDERS";
    case CfOperationType::AckDehydrate: return "ACK_DEHYDRATE";
    case CfOperationType::AckDelete: return "ACK_DELETE";
    case CfOperationType::AckRename: return "ACK_RENAME";
  }
  return "UNKNOWN";
}

}  // namespace quenzil::cfapi::platform
