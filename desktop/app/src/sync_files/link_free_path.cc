/*
 * Lists the folders between a root and a target's folder and checks each one without following
 * links, so that a write cannot leave the root through a linked or non-folder entry on the way
 * down.
 */
#include "app/src/sync_files/link_free_path.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>

namespace quenzil::app {

namespace fs = std::filesystem;

std::vector<fs::path> folders_between(const fs::path& root, const fs::path& target) {
  std::vector<fs::path> folders;
  // Purely lexical, with no file system access. The last piece is the target's own name, so the
  // loop stops before it: root /r and target /r/a/b/c.txt give /r/a and /r/a/b.
  const fs::path relative = target.lexically_relative(root);
  fs::path at = root;
  for (auto piece = relative.begin(); piece != relative.end(); ++piece) {
    if (std::next(piece) == relative.end()) break;
    at /= *piece;
    folders.push_back(at);
  }
  return folders;
}

base::Status refuse_links_on_the_way(base::FileSystem& files, const fs::path& root, const fs::path& target,
                                     std::string_view key) {
  for (const fs::path& folder : folders_between(root, target)) {
    QZ_TRY(const std::optional<base::FileInfo> found, files.link_info(folder));
    // A missing folder ends the check, since nothing below it can exist yet.
    if (!found) break;
    if (found->type == base::FileType::kLink) {
      return base::fail(fmt::format("refusing to write '{}': {} is a link", key, folder.string()));
    }
    if (found->type != base::FileType::kFolder) {
      return base::fail(fmt::format("refusing to write '{}': {} is not a folder", key, folder.string()));
    }
  }
  return {};
}

}  // namespace quenzil::app
