#include "sync-client/src/store/database_files.h"

#include <memory>
#include <optional>

namespace quenzil::store {

base::Status keep_database_files_private(base::FileSystem& fs,
                                         const std::filesystem::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path file = db_path;
    file += suffix;
    QZ_TRY(std::optional<base::FileInfo> found, fs.info(file));
    if (!found && file == db_path) {
      auto created = fs.create_file(file, 0600);
      // Another opener may have made it meanwhile; SQLite says if not.
      if (created) QZ_TRY_VOID((*created)->close());
      continue;
    }
    if (found && found->type == base::FileType::kRegular && (found->permissions & 077) != 0) {
      // Best effort: a file the client cannot narrow still opens.
      base::ignore_result(fs.set_permissions(file, found->permissions & 0700));
    }
  }
  return {};
}

}  // namespace quenzil::store
