/*
 * Makes owner-only folders by walking up to the first existing ancestor, then creating the missing
 * ones top-down; also renders paths as lossy UTF-8 text.
 */
#include "app/src/auth/account_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/utf8.h"

namespace quenzil::app {

base::Status create_private_dirs(const std::filesystem::path& folder) {
  // The missing folders, deepest first, found by walking up.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    // An existing path ends the walk; it is not checked to be a folder, and its mode is left
    // alone.
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return base::fail(std::strerror(errno));
    missing.push_back(p);
    // The root is its own parent, so the walk stops there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Parents first; EEXIST means the folder appeared meanwhile.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return base::fail(std::strerror(errno));
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) { return base::to_utf8_lossy(path.native()); }

}  // namespace quenzil::app
