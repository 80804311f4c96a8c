// Answers a folder that the file manager opens for the first time: the
// backend lists what the server holds there, and the items not yet on disk
// become placeholders in one answer that also marks the folder fully
// listed. The listing callback hands it to the pool.
#pragma once

#include <optional>

#include "sync-client-windows-cfapi/src/operation_keys.h"
#include "sync-client-windows-cfapi/src/provider_context.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

struct ListingRequest {
  // Where the folder lies; nothing when its path was unreadable.
  std::optional<RootRelation> relation;
  OperationKeys keys;
};

void populate_directory(ProviderContext& context, const ListingRequest& request);

}  // namespace quenzil::cfapi
