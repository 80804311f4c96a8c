// Whether an item under the sync root holds nothing but what the server
// already has. The rename task asks it before an item that went into the
// Recycle Bin is removed from there for good: only then can the user get it
// back from the server.
#pragma once

#include <string_view>

#include "sync-client-windows-cfapi/src/provider_context.h"

namespace quenzil::cfapi {

// Yes for a file that is a placeholder in sync, and for a folder that is a
// placeholder and holds only such files and folders, at every depth. A
// plain file or folder (never uploaded, an ignored name, a failed upload),
// a link, a placeholder with a local edit, or anything that cannot be read
// answers no. `relative` is the item's path below the sync root.
bool holds_only_synced_content(const ProviderContext& context, std::string_view relative);

}  // namespace quenzil::cfapi
