// The three keys every answer to the on-demand file service names: which
// connection, which transfer and which request it answers. A callback
// copies them, and the task that answers later carries its own copy.
#pragma once

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/cf_operations.h"

namespace quenzil::cfapi {

struct OperationKeys {
  platform::CfConnectionKey connection_key = 0;
  platform::CfTransferKey transfer_key = 0;
  platform::CfRequestKey request_key = 0;

  bool operator==(const OperationKeys&) const = default;
};

inline OperationKeys operation_keys_of(const platform::CfCallbackInfo& info) {
  return {info.connection_key, info.transfer_key, info.request_key};
}

// The header of an answer of `type` to the request `keys` name, with the
// record size the service checks.
inline platform::CfOperationInfo operation_info(platform::CfOperationType type, const OperationKeys& keys) {
  platform::CfOperationInfo info;
  info.struct_size = platform::kCfOperationInfoSize;
  info.type = type;
  info.connection_key = keys.connection_key;
  info.transfer_key = keys.transfer_key;
  info.correlation_vector = nullptr;
  info.sync_status = nullptr;
  info.request_key = keys.request_key;
  return info;
}

}  // namespace quenzil::cfapi
