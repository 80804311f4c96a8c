// Placeholders: a file the server deleted taken off the disk, unless the
// disk holds something of the user's there.
#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

base::Result<PlaceholderRemoval> Placeholders::remove_deleted_placeholder(std::string_view path,
                                                                          std::string_view relative) const {
  const std::u16string wide = platform::path_to_utf16(path);
  const auto found = platform_.get_file_info(wide);
  if (!found) {
    // Both not-found codes count as already gone, whether the file or its folder is missing.
    if (found.error() == platform::kHrFileNotFound || found.error() == platform::kHrPathNotFound) {
      return PlaceholderRemoval::Missing;
    }
    return service_failure(fmt::format("reading the attributes of {} failed", path), found.error());
  }
  // An item carrying the name-surrogate flag is left in place and reported as kept.
  if (found->name_surrogate) return PlaceholderRemoval::KeptLocalEdit;
  if ((found->file_attributes & platform::kFileAttributeDirectory) != 0) return PlaceholderRemoval::KeptFolder;

  // Read before the exclusive open, as in a refresh: content that is not all local means nothing
  // of the user's would be lost.
  const bool content_elsewhere = is_recall_on_data_access(path);
  // Exclusive without write access, so a file in use fails here; a file that is not a placeholder
  // is kept as the user's.
  auto file = platform_.cf_open_file_with_oplock(wide, platform::kCfOpenFileFlagExclusive);
  if (!file) {
    if (file.error() == platform::kHrNotACloudFile) return PlaceholderRemoval::KeptLocalEdit;
    return service_failure(fmt::format("opening {} exclusively failed (in use?)", path), file.error());
  }
  const auto info = platform_.cf_get_placeholder_info(*file);
  // Remembered before the close, whether or not the info was read, so the provider's own open and
  // close are recognised.
  own_writes_.remember_own_write(relative);
  file->close();
  if (!info) {
    if (info.error() == platform::kHrNotACloudFile) return PlaceholderRemoval::KeptLocalEdit;
    return service_failure(fmt::format("reading placeholder info of {} failed", path), info.error());
  }
  // Out of sync with local content is a local edit, and it stays.
  if (info->in_sync_state != platform::CfInSyncState::InSync && !content_elsewhere) {
    return PlaceholderRemoval::KeptLocalEdit;
  }
  if (const auto removed = platform_.delete_file(wide); !removed) {
    return service_failure(fmt::format("deleting {} failed", path), removed.error());
  }
  QZ_LOG_DEBUG(kPlaceholdersLog, "deleted {}: the server deleted it", path);
  return PlaceholderRemoval::Removed;
}

}  // namespace quenzil::cfapi
