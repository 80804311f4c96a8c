/*
 * Implements the handlers the provider registers with the on-demand file service and builds their
 * table. A handler checks its records, recovers the provider context stored in the callback,
 * decodes paths, identities and ranges into a request, and moves that request into a task on the
 * context's pool. Fetches and listings go through spawn_read; the other tasks go through spawn.
 * The cancel handlers only log. When the context is missing, a request that awaits an answer is
 * answered directly through the platform the callback names, and a pure notification is dropped. A
 * callback with a null info record is never answered, since no keys or platform can be read from
 * it.
 */
#include "sync-client-windows-cfapi/src/callback_table.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/saturating_add.h"
#include "sync-client-windows-cfapi/src/acknowledgements.h"
#include "sync-client-windows-cfapi/src/callback_args.h"
#include "sync-client-windows-cfapi/src/change_requests.h"
#include "sync-client-windows-cfapi/src/close_uploads.h"
#include "sync-client-windows-cfapi/src/data_transfer.h"
#include "sync-client-windows-cfapi/src/fetch_data.h"
#include "sync-client-windows-cfapi/src/folder_listing.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/provider_context.h"
#include "sync-client-windows-cfapi/src/recycle_bin.h"
#include "sync-client-windows-cfapi/src/rename_target.h"
#include "sync-client-windows-cfapi/src/sync_marks.h"
#include "sync-client-windows-cfapi/src/whole_files.h"

namespace quenzil::cfapi {

namespace {

using platform::CfCallbackInfo;
using platform::CfCallbackParameters;
using platform::CfCallbackType;

// The context is valid while a callback runs: the handle releases it only
// after the service's disconnect has waited for every running callback.
ProviderContext* context_of(const CfCallbackInfo& info) {
  return static_cast<ProviderContext*>(info.callback_context);
}

// The result is nothing for a path that does not decode, that names the root itself, or that lies
// outside the root. The tasks then receive no path.
std::optional<std::string> item_path(const CfCallbackInfo& info, const ProviderContext& context) {
  return inside_path(callback_relative_path(info.normalized_path, context.sync_root));
}

void on_fetch_data(const CfCallbackInfo* info, const CfCallbackParameters* parameters) {
  if (info == nullptr || parameters == nullptr) {
    QZ_LOG_ERROR(kProviderLog, "FETCH_DATA with null callback structs — cannot even fail it cleanly");
    return;
  }
  // The keys are read before the context check, so even the contextless failure can address the
  // request.
  const OperationKeys keys = operation_keys_of(*info);
  ProviderContext* context = context_of(*info);
  if (context == nullptr) {
    QZ_LOG_ERROR(kProviderLog, "FETCH_DATA with no provider context — failing the fetch");
    // Without a platform in the record there is nothing to answer through, and the handler just
    // returns.
    if (info->platform != nullptr) {
      const auto& fetch = parameters->fetch_data;
      // The failure covers exactly the required range. The optional range is not looked at here.
      fail_transfer_data(*info->platform, keys, static_cast<uint64_t>(fetch.required_file_offset),
                         static_cast<uint64_t>(fetch.required_length));
    }
    return;
  }
  const auto& fetch = parameters->fetch_data;
  // The last field is the end of the required range, summed with saturation and held at zero or
  // above before it turns unsigned; for example, offset 100 with length 100 gives 200.
  FetchRequest request{item_path(*info, *context), callback_file_identity(*info), keys, fetch_range(fetch),
                       static_cast<uint64_t>(std::max<int64_t>(
                           0, base::saturating_add(fetch.required_file_offset, fetch.required_length)))};
  // The task owns its request by move and receives the context as its parameter, so no raw pointer
  // from the callback is kept.
  context->spawn_read([request = std::move(request)](ProviderContext& self) {
    const std::optional<ReadSession> delivered = serve_fetch_data(self.platform, self.transfers, *self.backend, request);
    // Only a fetch that delivered, for a path inside the root, is passed on to tell_if_whole
    // together with the session's result.
    if (delivered && request.path) tell_if_whole(self, *request.path, *delivered);
  });
}

void on_cancel_fetch_data(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  // A running fetch is not stopped: it fails or delivers the rest of its
  // range itself, so no request is left half answered.
  if (const auto path = item_path(*info, *context_of(*info))) QZ_LOG_DEBUG(kProviderLog, "fetch cancelled by the OS for {}", *path);
}

void on_fetch_placeholders(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr) return;
  const OperationKeys keys = operation_keys_of(*info);
  ProviderContext* context = context_of(*info);
  if (context == nullptr) {
    QZ_LOG_ERROR(kProviderLog, "FETCH_PLACEHOLDERS with no provider context — failing the enumeration");
    // A listing without a context is failed with no entries. That single empty failure is one
    // transfer_placeholders does not repeat.
    if (info->platform != nullptr) transfer_placeholders(*info->platform, keys, {}, false);
    return;
  }
  // The whole relation is passed on, not just an inside path, so a listing of the root itself
  // stays distinct from a path that failed to decode.
  ListingRequest request{callback_relative_path(info->normalized_path, context->sync_root), keys};
  context->spawn_read([request = std::move(request)](ProviderContext& self) { populate_directory(self, request); });
}

void on_cancel_fetch_placeholders(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  if (const auto path = item_path(*info, *context_of(*info))) {
    QZ_LOG_DEBUG(kProviderLog, "placeholder enumeration cancelled for {}", *path);
  }
}

void on_notify_dehydrate(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr) return;
  const OperationKeys keys = operation_keys_of(*info);
  ProviderContext* context = context_of(*info);
  if (context == nullptr) {
    // Without a context a dehydration is refused, while deletes and renames are allowed.
    if (info->platform != nullptr) ack_dehydrate(*info->platform, keys, false);
    return;
  }
  DehydrateRequest request{item_path(*info, *context), keys};
  context->spawn([request = std::move(request)](ProviderContext& self) { handle_dehydrate(self, request); });
}

void on_notify_dehydrate_completion(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  ProviderContext* context = context_of(*info);
  std::optional<std::string> path = item_path(*info, *context);
  // Completions for the root, for paths outside it or for undecodable paths are dropped, because
  // there is no item to act on.
  if (!path) return;
  context->spawn([path = std::move(*path)](ProviderContext& self) { handle_dehydrate_completion(self, path); });
}

void on_notify_file_close_completion(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  ProviderContext* context = context_of(*info);
  std::optional<std::string> path = item_path(*info, *context);
  if (!path) return;
  // A close that the provider's own write caused produces no task.
  if (context->own_writes->take_own_write(*path)) {
    QZ_LOG_DEBUG(kProviderLog, "close of {} came from the provider itself; ignoring", *path);
    return;
  }
  // A save, or a file or folder made, counts from the moment the service
  // tells of it, also while it waits for a worker of the pool: no look at
  // the status in between finds it done.
  context->spawn([path = std::move(*path), identity = callback_file_identity(*info),
                  heard = context->hearing_close()](ProviderContext& self) {
    send_closed_file(self, path, identity);
  });
}

void on_notify_delete(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr) return;
  const OperationKeys keys = operation_keys_of(*info);
  ProviderContext* context = context_of(*info);
  if (context == nullptr) {
    // Without a context a delete is allowed, so the file manager's operation goes ahead.
    if (info->platform != nullptr) ack_delete(*info->platform, keys, true);
    return;
  }
  // The path and the identity may both be absent. The task still receives the keys it needs to
  // answer.
  DeleteRequest request{item_path(*info, *context), callback_file_identity(*info), keys};
  // This is logged before the task is queued, so the line appears even while the task waits for a
  // worker.
  QZ_LOG_INFO(kProviderLog, "NOTIFY_DELETE for {}", request.path.value_or("<unknown>"));
  context->spawn([request = std::move(request)](ProviderContext& self) { handle_delete(self, request); });
}

void on_notify_delete_completion(const CfCallbackInfo* info, const CfCallbackParameters*) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  ProviderContext* context = context_of(*info);
  std::optional<std::string> path = item_path(*info, *context);
  if (!path) return;
  context->spawn([path = std::move(*path)](ProviderContext& self) {
    // After a delete, the parent is marked in sync, and the path is then dropped from the upload
    // retries and reported to the backend as gone.
    mark_parent_in_sync(self, path);
    self.upload_retries->left(path);
    self.backend->item_left(path);
  });
}

void on_notify_rename(const CfCallbackInfo* info, const CfCallbackParameters* parameters) {
  // Both records are required here, because the target path lives in the parameters.
  if (info == nullptr || parameters == nullptr) return;
  const OperationKeys keys = operation_keys_of(*info);
  ProviderContext* context = context_of(*info);
  if (context == nullptr) {
    if (info->platform != nullptr) ack_rename(*info->platform, keys, true);
    return;
  }
  RenameRequest request;
  request.path = item_path(*info, *context);
  request.identity = callback_file_identity(*info);
  request.keys = keys;
  // When the target fails strict decoding, classify_rename_target receives nothing and no recycle
  // bin paths are computed.
  const std::optional<std::string> target = strict_path_text(parameters->rename.target_path);
  request.target = classify_rename_target(target, context->sync_root);
  if (target) request.recycle_bin = recycle_bin_paths(*target, context->sync_root);
  QZ_LOG_INFO(kProviderLog, "NOTIFY_RENAME from {} ({})", request.path.value_or("<unknown>"), debug_text(request.target));
  context->spawn([request = std::move(request)](ProviderContext& self) { handle_rename(self, request); });
}

void on_notify_rename_completion(const CfCallbackInfo* info, const CfCallbackParameters* parameters) {
  if (info == nullptr || context_of(*info) == nullptr) return;
  ProviderContext* context = context_of(*info);
  RenameCompletion completion;
  completion.path = item_path(*info, *context);
  // Missing parameters leave the source absent, and the task still runs with only the new path.
  if (parameters != nullptr) {
    completion.source = inside_path(callback_relative_path(parameters->rename_completion.source_path, context->sync_root));
  }
  context->spawn([completion = std::move(completion)](ProviderContext& self) {
    handle_rename_completion(self, completion);
  });
}

}  // namespace

// Eleven handlers follow in a fixed order, and a last None entry with a null function ends the
// list.
std::vector<platform::CfCallbackRegistration> callback_table() {
  return {
      {CfCallbackType::FetchData, &on_fetch_data},
      {CfCallbackType::CancelFetchData, &on_cancel_fetch_data},
      {CfCallbackType::FetchPlaceholders, &on_fetch_placeholders},
      {CfCallbackType::CancelFetchPlaceholders, &on_cancel_fetch_placeholders},
      {CfCallbackType::NotifyDehydrate, &on_notify_dehydrate},
      {CfCallbackType::NotifyDehydrateCompletion, &on_notify_dehydrate_completion},
      {CfCallbackType::NotifyFileCloseCompletion, &on_notify_file_close_completion},
      {CfCallbackType::NotifyDelete, &on_notify_delete},
      {CfCallbackType::NotifyDeleteCompletion, &on_notify_delete_completion},
      {CfCallbackType::NotifyRename, &on_notify_rename},
      {CfCallbackType::NotifyRenameCompletion, &on_notify_rename_completion},
      {CfCallbackType::None, nullptr},
  };
}

}  // namespace quenzil::cfapi
