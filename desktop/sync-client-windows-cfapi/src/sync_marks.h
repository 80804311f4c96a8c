// How the close and rename-completion tasks record what reached the server
// in the placeholders: marked in sync, given the new revision, or the
// folder marked in sync again after a change inside it. Each first
// remembers the write as the provider's own, so that the close notification
// of its handle does not start another upload.
#pragma once

#include <optional>
#include <string_view>

#include "sync-client-windows-cfapi/src/provider_context.h"

namespace quenzil::cfapi {

// `local` is the item's full path, `relative` its path under the root.
void mark_in_sync(const ProviderContext& context, std::string_view local, std::string_view relative);

// Stores `revision` as the placeholder's identity (and marks it in sync);
// a plain file that took the placeholder's place becomes an in-sync
// placeholder of `revision`. Without a revision, or when storing it fails,
// only marks it in sync.
void record_revision(const ProviderContext& context, std::string_view local, std::string_view relative,
                     const std::optional<std::string>& revision);

// Marks the folder that holds `relative` in sync (the sync root for an item
// directly in it).
void mark_parent_in_sync(const ProviderContext& context, std::string_view relative);

}  // namespace quenzil::cfapi
