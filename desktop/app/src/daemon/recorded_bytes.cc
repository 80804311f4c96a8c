/*
 * Decides whether a file under the sync root still holds the bytes a manifest entry recorded.
 * recorded_bytes_stamp turns the key into a checked path and takes the file's stamp through
 * local_stamp. It hashes the file only when that stamp differs from the entry's.
 * holds_recorded_bytes wraps it and treats a hashless entry as a match.
 */
#include "app/src/daemon/recorded_bytes.h"

#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {

bool holds_recorded_bytes(base::FileSystem& files, const std::filesystem::path& root, const std::string& key,
                          const ManifestEntry& entry) {
  if (entry.sha256.text().empty()) return true;
  return recorded_bytes_stamp(files, root, key, entry).has_value();
}

std::optional<LocalStamp> recorded_bytes_stamp(base::FileSystem& files, const std::filesystem::path& root,
                                               const std::string& key, const ManifestEntry& entry) {
  auto path = checked_local_path_for_key(root, key);
  if (!path) return std::nullopt;
  const std::optional<LocalStamp> found = local_stamp(files, *path);
  // An entry with an empty hash returns whatever stamp was found, even one that differs from the
  // entry's; only a changed stamp on a hashed entry costs a read.
  if (!found || entry.sha256.text().empty() || found == entry.stamp) return found;
  auto file = open_local_file(files, *path);
  if (!file || !*file) return std::nullopt;
  auto digest = digest_local_file(**file, *path);
  if (!digest || !same_hash(digest->sha256, entry.sha256)) return std::nullopt;
  return found;
}

std::optional<LocalStamp> local_stamp(base::FileSystem& files, const std::filesystem::path& path) {
  auto found = files.link_info(path);
  // Both layers of the result must hold, and only regular files count.
  if (!found || !*found || (**found).type != base::FileType::kRegular) return std::nullopt;
  const base::FileInfo& info = **found;
  return LocalStamp{.size = info.size, .modified_ns = info.modified_ns, .inode = info.inode};
}

}  // namespace quenzil::app
