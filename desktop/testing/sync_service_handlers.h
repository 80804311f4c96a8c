// The 17 methods of sync.v1.SyncService over the drive model: each turns the
// request messages of one call into the reply messages and final status,
// with the protoc-generated classes. No gRPC transport here: the call
// reactor (sync_call_reactor.h) reads, writes and applies faults.
#pragma once

#include <grpcpp/support/status.h>

#include <cstddef>
#include <string>
#include <vector>

#include "testing/drive_model.h"
#include "testing/sync_method_set.h"

namespace quenzil::testkit {

struct CallReply {
  std::vector<std::string> messages;  // serialized, in sending order
  grpc::Status status;                // sent after the messages
};

// `chunk_size` bounds the bytes of each DownloadRevision / ReadRange message.
CallReply handle_sync_call(SyncMethod method, DriveModel& model,
                           const std::vector<std::string>& requests, std::size_t chunk_size);

// Clears `eof` (DownloadRevision) or `is_last` (ReadRange) in a serialized
// stream message; other methods' messages are left as they are.
void clear_end_flag(SyncMethod method, std::string& message);

}  // namespace quenzil::testkit
