#include "app/src/daemon/recorded_bytes.h"

#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {

bool holds_recorded_bytes(base::FileSystem& files, const std::filesystem::path& root, const std::string& key,
                          const ManifestEntry& entry) {
  if (entry.sha256.text().empty()) return true;
  auto path = checked_local_path_for_key(root, key);
  if (!path) return false;
  auto found = files.link_info(*path);
  if (!found || !*found || (**found).type != base::FileType::kRegular) return false;
  const base::FileInfo& info = **found;
  if (entry.stamp && entry.stamp->size == info.size && entry.stamp->modified_ns == info.modified_ns &&
      entry.stamp->inode == info.inode) {
    return true;
  }
  auto file = open_local_file(files, *path);
  if (!file || !*file) return false;
  auto digest = digest_local_file(**file, *path);
  return digest && same_hash(digest->sha256, entry.sha256);
}

}  // namespace quenzil::app
