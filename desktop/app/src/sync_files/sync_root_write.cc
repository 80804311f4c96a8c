#include "app/src/sync_files/sync_root_write.h"

#include "app/src/sync_files/key_paths.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/utf8/decode.h"

namespace quenzil::app {

namespace fs = std::filesystem;

fs::path sync_root_temp_path(const fs::path& target) {
  const std::string name = target.filename().native();
  std::string temp = "." + base::utf8::lossy(name) + std::string(kDownloadTempSuffix);
  // A name near the system's limit would not take the seven bytes more.
  if (temp.size() > kMaxFileNameBytes) temp = "." + base::sha256_hex(name).substr(0, 16) + std::string(kDownloadTempSuffix);
  return target.parent_path() / temp;
}

base::Status write_file_atomically(base::FileSystem& files, const fs::path& sync_root, std::string_view key,
                                   std::string_view data) {
  QZ_TRY(const fs::path target, checked_local_path_for_key(sync_root, key));
  if (target.has_parent_path()) {
    // Folders in the sync folder get the usual modes (less the umask).
    if (auto made = base::create_folders(files, target.parent_path(), 0777); !made) {
      return std::unexpected(base::root_cause(made.error()));
    }
  }
  return base::write_file_atomically(files, target, data, base::AtomicWriteOptions{sync_root_temp_path(target)});
}

}  // namespace quenzil::app
