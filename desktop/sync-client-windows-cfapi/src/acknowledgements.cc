/*
 * Answers the service's waiting requests, each with one cf_execute call: delete, rename and
 * dehydration acknowledgements that carry an allow or refuse status, and placeholder transfers
 * that end a folder listing. A shared helper builds the operation info from the request's keys and
 * sets the parameter size before every call. Failures are logged through a throttled warning. Only
 * a failed listing may be answered a second time, with an empty failure, so that the request does
 * not stay open.
 */
#include "sync-client-windows-cfapi/src/acknowledgements.h"

#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"

namespace quenzil::cfapi {

namespace {

// Every answer passes through here, so param_size is set whichever member of the parameters the
// caller filled.
platform::HrStatus execute(platform::Platform& platform, platform::CfOperationType type, const OperationKeys& keys,
                           platform::CfOperationParameters& parameters) {
  const platform::CfOperationInfo info = operation_info(type, keys);
  parameters.param_size = platform::kCfOperationParametersSize;
  return platform.cf_execute(info, parameters);
}

// Allow maps to success; anything else maps to the refused status the service reads.
platform::NtStatus decision(bool allow) { return allow ? platform::kStatusSuccess : platform::kStatusRefused; }

platform::HrStatus send_placeholders(platform::Platform& platform, const OperationKeys& keys,
                                     std::span<const PlaceholderEntry> entries, bool success) {
  // The records point into `infos`, which lives until the call has returned.
  PlaceholderCreateInfos infos = build_create_infos(entries);
  platform::CfOperationParameters parameters;
  auto& listing = parameters.transfer_placeholders;
  // On success the folder is also flagged so that the service stops asking for its contents. On
  // failure no flag is set, and the status reports a failed transfer.
  listing.flags = success ? platform::kCfOperationTransferPlaceholdersFlagDisableOnDemandPopulation
                          : platform::kCfOperationTransferPlaceholdersFlagNone;
  listing.completion_status = success ? platform::kStatusSuccess : platform::kStatusTransferFailed;
  // The total and the batch count are both the entry count, because the whole listing goes in this
  // one call.
  listing.placeholder_total_count = static_cast<int64_t>(entries.size());
  // An empty listing passes a null array, not a pointer into empty records.
  listing.placeholder_array = entries.empty() ? nullptr : infos.records().data();
  listing.placeholder_count = static_cast<uint32_t>(entries.size());
  listing.entries_processed = 0;
  auto sent = execute(platform, platform::CfOperationType::TransferPlaceholders, keys, parameters);
  // The per-entry results are only compared with the entries when the call itself went through.
  if (sent) check_create_results(infos.records(), entries);
  return sent;
}

void warn_listing_failed(platform::HResult code) {
  QZ_LOG_WARN_THROTTLED(kProviderLog, "CfExecute(TRANSFER_PLACEHOLDERS) failed: {}", platform::hresult_text(code));
}

}  // namespace

void ack_delete(platform::Platform& platform, const OperationKeys& keys, bool allow) {
  platform::CfOperationParameters parameters;
  parameters.ack_delete.flags = 0;
  parameters.ack_delete.completion_status = decision(allow);
  if (auto sent = execute(platform, platform::CfOperationType::AckDelete, keys, parameters); !sent) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "CfExecute(ACK_DELETE) failed: {}", platform::hresult_text(sent.error()));
  }
}

void ack_rename(platform::Platform& platform, const OperationKeys& keys, bool allow) {
  platform::CfOperationParameters parameters;
  parameters.ack_rename.flags = 0;
  parameters.ack_rename.completion_status = decision(allow);
  if (auto sent = execute(platform, platform::CfOperationType::AckRename, keys, parameters); !sent) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "CfExecute(ACK_RENAME) failed: {}", platform::hresult_text(sent.error()));
  }
}

void ack_dehydrate(platform::Platform& platform, const OperationKeys& keys, bool allow) {
  platform::CfOperationParameters parameters;
  parameters.ack_dehydrate.flags = 0;
  parameters.ack_dehydrate.completion_status = decision(allow);
  // The dehydration answer carries no identity: a null pointer with zero length.
  parameters.ack_dehydrate.file_identity = nullptr;
  parameters.ack_dehydrate.file_identity_length = 0;
  if (auto sent = execute(platform, platform::CfOperationType::AckDehydrate, keys, parameters); !sent) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "CfExecute(ACK_DEHYDRATE) failed: {}", platform::hresult_text(sent.error()));
  }
}

void transfer_placeholders(platform::Platform& platform, const OperationKeys& keys,
                           std::span<const PlaceholderEntry> entries, bool success) {
  const auto sent = send_placeholders(platform, keys, entries, success);
  // A listing that went through needs nothing more.
  if (sent) return;
  warn_listing_failed(sent.error());
  // The request is still open: the service must hear that the listing
  // failed, or the folder's program waits for it until its time runs out.
  if (!success && entries.empty()) return;
  // Otherwise one empty failure follows. This covers a success the service rejected and a failure
  // that carried entries. If this call fails too, it is only logged.
  if (const auto failed = send_placeholders(platform, keys, {}, false); !failed) warn_listing_failed(failed.error());
}

}  // namespace quenzil::cfapi
