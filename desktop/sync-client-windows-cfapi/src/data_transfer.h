// The two answers to a fetch of file content: a piece of the range handed
// to the service, and a part of the range failed so that the program
// waiting for it gets an error instead of hanging. The fetch task streams
// through them; a fetch callback without its context fails its range here.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/operation_keys.h"

namespace quenzil::cfapi {

// Delivers `bytes` at `offset`. The error names the offset, with the
// service's code as its cause.
base::Status transfer_data_chunk(platform::Platform& platform, const OperationKeys& keys, uint64_t offset,
                                 std::string_view bytes);

// Fails [offset, offset + length). A failure of the call itself is logged.
void fail_transfer_data(platform::Platform& platform, const OperationKeys& keys, uint64_t offset,
                        uint64_t length);

// "short read at offset N": the backend's content ended before the range.
base::Error short_read_error(uint64_t offset);

}  // namespace quenzil::cfapi
