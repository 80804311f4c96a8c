/*
 * Checks whether an item below the sync root holds only placeholders that the placeholder store
 * reports in sync. A file is checked directly. A folder is walked depth-first with an explicit
 * stack of full and relative path pairs, and each file entry is checked the same way. A path that
 * does not resolve, an unreadable folder, a non-placeholder entry or a name that cannot be
 * converted ends the walk with false.
 */
#include "sync-client-windows-cfapi/src/synced_content.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/file_kinds.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

bool holds_only_synced_content(const ProviderContext& context, std::string_view relative) {
  const std::optional<std::string> top = path_under_root(context.sync_root, relative);
  if (!top) return false;
  const auto info = context.platform.get_file_info(platform::path_to_utf16(*top));
  if (!info || !is_placeholder(*info)) return false;
  // A file answers from placeholder_in_sync, and a lookup that yields no value counts as not in
  // sync.
  if (!is_folder(*info)) return context.placeholders.placeholder_in_sync(*top, relative).value_or(false);

  // Folders still to look into: full path and relative path. A loop, not
  // recursion, so a deep tree cannot exhaust the stack.
  std::vector<std::pair<std::string, std::string>> folders{{*top, std::string(relative)}};
  while (!folders.empty()) {
    auto [folder, folder_relative] = std::move(folders.back());
    folders.pop_back();
    const auto entries = context.platform.find_files(platform::path_to_utf16(folder));
    if (!entries) return false;
    for (const platform::FolderEntry& entry : *entries) {
      if (!is_placeholder(entry.info)) return false;
      const std::optional<std::string> name = platform::path_from_utf16(entry.name);
      // A name that cannot be converted, or that is_plain_name rejects, answers no before it is
      // ever joined into a path.
      if (!name || !is_plain_name(*name)) return false;
      std::string path = join_windows_path(folder, *name);
      // The relative path always uses '/', while the full path goes through join_windows_path. For
      // example, folder_relative "docs" and name "a.txt" give "docs/a.txt".
      std::string child_relative = folder_relative + "/" + *name;
      if (is_folder(entry.info)) {
        folders.emplace_back(std::move(path), std::move(child_relative));
      } else if (!context.placeholders.placeholder_in_sync(path, child_relative).value_or(false)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace quenzil::cfapi
