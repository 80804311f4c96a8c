/*
 * Writes a file into the sync folder by item key. The key is turned into a checked local path,
 * missing parent folders are created, and the bytes go through a temporary file beside the target,
 * then replace it.
 */
#include "app/local_files/sync_root_write.h"

#include <system_error>

#include "app/local_files/key_paths.h"
#include "base/files.h"
#include "base/utf8.h"

namespace quenzil::app {

namespace fs = std::filesystem;

// The temporary is a hidden sibling. For example, target "Docs/a.txt" gives "Docs/.a.txt.qztmp",
// so it stays in the same folder as the target.
fs::path sync_root_temp_path(const fs::path& target) {
  return target.parent_path() / ("." + base::to_utf8_lossy(target.filename().native()) + ".qztmp");
}

base::Status write_file_atomically(const fs::path& sync_root, std::string_view key,
                                   std::string_view data) {
  // A key that checked_local_path_for_key rejects returns its error before anything is created.
  QZ_TRY(const fs::path target, checked_local_path_for_key(sync_root, key));
  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // Only the system message is returned, without the folder's path.
    if (error) return base::fail(error.message());
  }
  return base::write_file_atomically(base::posix_file_system(), target, data,
                                     base::AtomicWriteOptions{sync_root_temp_path(target)});
}

}  // namespace quenzil::app
