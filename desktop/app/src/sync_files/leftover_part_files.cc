#include "app/src/sync_files/leftover_part_files.h"

#include <optional>
#include <string>

#include "app/src/sync_files/part_file_mark.h"
#include "app/src/sync_files/sync_root_write.h"
#include "app/src/sync_files/sync_files_log.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Whether `name` is the temporary name a mirror download of a target
// called `target_name` streams into (sync_root_temp_path's).
bool is_download_temp_name_for(std::string_view name, std::string_view target_name) {
  if (target_name.empty() || target_name == "." || target_name == ".." ||
      target_name.find('/') != std::string_view::npos) {
    return false;
  }
  return sync_root_temp_path(fs::path(target_name)).filename().native() == name;
}

// Whether the regular file `path` (named `name`) is a leftover part file of
// this client, or the temporary file of a mirror download: its mark names a
// target whose download gives that name.
bool is_leftover_part_file(base::FileSystem& files, const fs::path& path, const std::string& name) {
  const bool part = std::string_view(name).ends_with(kPartFileSuffix);
  if (!part && !std::string_view(name).ends_with(kDownloadTempSuffix)) return false;
  const base::Result<std::optional<std::string>> mark = read_part_file_mark(files, path);
  if (!mark || !*mark) return false;
  return part ? is_part_file_name_for(name, **mark) : is_download_temp_name_for(name, **mark);
}

}  // namespace

size_t remove_leftover_part_files(base::FileSystem& files, const fs::path& sync_root) {
  size_t removed = 0;
  // The sync root itself may be a link; nothing below it is followed.
  files.walk(
      sync_root, base::Links::kFollow,
      [&](const base::WalkEntry& entry) {
        if (entry.type == base::FileType::kFolder) return base::WalkStep::kEnter;
        if (entry.type != base::FileType::kRegular ||
            !is_leftover_part_file(files, entry.path, entry.path.filename().native())) {
          return base::WalkStep::kNext;
        }
        if (auto gone = files.remove_file(entry.path); !gone) {
          QZ_LOG_WARN(kLocalFilesLogTarget, "could not remove leftover part file {}: {}", entry.path.string(),
                      base::root_cause(gone.error()).message());
          return base::WalkStep::kNext;
        }
        ++removed;
        return base::WalkStep::kNext;
      },
      [](const fs::path& folder, const base::Error& error) {
        QZ_LOG_WARN(kLocalFilesLogTarget, "could not look for leftover part files in {}: {}", folder.string(),
                    base::root_cause(error).message());
      });
  if (removed > 0) {
    QZ_LOG_INFO(kLocalFilesLogTarget, "removed {} leftover part file(s) of interrupted downloads under {}", removed,
                sync_root.string());
  }
  return removed;
}

}  // namespace quenzil::app
