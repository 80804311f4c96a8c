// Whether names are already present in a folder under the sync root, asked
// without following reparse points so that the question never makes the
// on-demand file service fetch a placeholder's content. Folder listings
// and placeholder creation use it to leave existing items alone.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::cfapi {

// Yes when `folder` (a full path) holds an item called `name`, taken as
// given. A name that is not a single plain name (is_plain_name) is never
// looked up and answers no.
bool exists_in_folder(platform::Platform& platform, std::string_view folder, std::string_view name);

// The entries, in order, whose `name` is not present in `folder`.
std::vector<PlaceholderEntry> entries_not_on_disk(platform::Platform& platform, std::string_view folder,
                                                  std::span<const PlaceholderEntry> entries);

}  // namespace quenzil::cfapi
