// The tasks that decide a change the file manager is about to make and
// answer it exactly once: a delete or a rename is allowed after the server
// has been told (refused when it could not be), a dehydration after the
// backend agreed. A delete or rename first waits (bounded) for an upload
// or creation of the item, or of anything below a folder, that is still
// running, and is refused when it does not end in time. An item the backend
// does not know is the user's own business: its deletes and renames go
// ahead. The callbacks hand them to the pool.
#pragma once

#include <optional>
#include <string>

#include "sync-client-windows-cfapi/src/operation_keys.h"
#include "sync-client-windows-cfapi/src/provider_context.h"
#include "sync-client-windows-cfapi/src/recycle_bin.h"
#include "sync-client-windows-cfapi/src/rename_target.h"

namespace quenzil::cfapi {

struct DeleteRequest {
  std::optional<std::string> path;      // nothing: the root, outside it, unreadable
  std::optional<std::string> identity;  // the revision the placeholder carries
  OperationKeys keys;
};

struct RenameRequest {
  std::optional<std::string> path;
  std::optional<std::string> identity;
  RenameTarget target;
  // Where the item lands when the rename moves it into the Recycle Bin.
  std::optional<RecycleBinPaths> recycle_bin;
  OperationKeys keys;
};

struct DehydrateRequest {
  std::optional<std::string> path;
  OperationKeys keys;
};

void handle_delete(ProviderContext& context, const DeleteRequest& request);
void handle_rename(ProviderContext& context, const RenameRequest& request);
void handle_dehydrate(ProviderContext& context, const DehydrateRequest& request);
// The dehydration of the item at `path` completed: the backend is told its
// content is gone from this device. Nothing for an item it does not know.
void handle_dehydrate_completion(ProviderContext& context, std::string_view path);

}  // namespace quenzil::cfapi
