/*
 * Wraps the TRANSFER_DATA operation in the two answers to a fetch. A delivered chunk goes with a
 * success status and the caller's buffer; a failed range goes with the transfer-failed status and
 * no buffer. Both pass through one helper that builds the operation info and parameters and calls
 * cf_execute. A chunk's failure becomes an error naming the offset, while a failure of the failing
 * call is only logged.
 */
#include "sync-client-windows-cfapi/src/data_transfer.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/log_targets.h"

namespace quenzil::cfapi {

namespace {

// Sets param_size to the platform's size constant before the call. Flags stay zero in both uses,
// so only the status, buffer, offset and length differ between a delivery and a failure.
platform::HrStatus transfer(platform::Platform& platform, const OperationKeys& keys, platform::NtStatus status,
                            const void* buffer, uint64_t offset, uint64_t length) {
  const platform::CfOperationInfo info = operation_info(platform::CfOperationType::TransferData, keys);
  platform::CfOperationParameters parameters;
  parameters.param_size = platform::kCfOperationParametersSize;
  auto& data = parameters.transfer_data;
  data.flags = 0;
  data.completion_status = status;
  data.buffer = buffer;
  data.offset = static_cast<int64_t>(offset);
  data.length = static_cast<int64_t>(length);
  return platform.cf_execute(info, parameters);
}

}  // namespace

base::Status transfer_data_chunk(platform::Platform& platform, const OperationKeys& keys, uint64_t offset,
                                 std::string_view bytes) {
  const auto sent = transfer(platform, keys, platform::kStatusSuccess, bytes.data(), offset, bytes.size());
  if (!sent) {
    return base::fail(fmt::format("CfExecute(TRANSFER_DATA) failed at offset {}", offset),
                      platform::hresult_error(sent.error()));
  }
  return {};
}

void fail_transfer_data(platform::Platform& platform, const OperationKeys& keys, uint64_t offset,
                        uint64_t length) {
  // The buffer is null because a failed range carries no bytes. Offset and length still tell the
  // service which span ends in error.
  const auto sent = transfer(platform, keys, platform::kStatusTransferFailed, nullptr, offset, length);
  if (!sent) QZ_LOG_WARN(kTransferLog, "CfExecute(TRANSFER_DATA, failure) itself failed: {}", platform::hresult_text(sent.error()));
}

// Built here so every short read names its offset in the same words.
base::Error short_read_error(uint64_t offset) { return base::Error(fmt::format("short read at offset {}", offset)); }

}  // namespace quenzil::cfapi
