#include "sync-client-windows-cfapi/src/on_disk.h"

#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

bool exists_in_folder(platform::Platform& platform, std::string_view folder, std::string_view name) {
  // A name with a separator, or "..", would make the query leave the
  // folder; such an entry is treated as absent and created under its
  // sanitised name instead.
  if (!is_plain_name(name)) return false;
  return platform.get_file_info(platform::path_to_utf16(join_windows_path(folder, name))).has_value();
}

std::vector<PlaceholderEntry> entries_not_on_disk(platform::Platform& platform, std::string_view folder,
                                                  std::span<const PlaceholderEntry> entries) {
  std::vector<PlaceholderEntry> out;
  for (const PlaceholderEntry& entry : entries) {
    if (!exists_in_folder(platform, folder, entry.name)) out.push_back(entry);
  }
  return out;
}

}  // namespace quenzil::cfapi
