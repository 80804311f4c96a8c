// Placeholders: a server change applied to an existing placeholder, without
// touching a file in use or one that holds a local edit.
#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/placeholder_own_close.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

base::Result<PlaceholderRefresh> Placeholders::refresh_placeholder(std::string_view path, std::string_view relative,
                                                                   const PlaceholderEntry& entry) const {
  // Read from the attributes before the exclusive open: when the content is not all local, a file
  // that is out of sync has nothing of the user's to lose.
  const bool content_elsewhere = is_recall_on_data_access(path);
  // Exclusive with write access, so a file another program holds open fails here and is left
  // untouched; a file that is not a placeholder gives NotACloudFile.
  auto file = open_exclusive(path);
  if (!file) {
    if (file.error() == platform::kHrNotACloudFile) return PlaceholderRefresh::NotACloudFile;
    return service_failure(fmt::format("opening {} exclusively failed (in use?)", path), file.error());
  }
  // From here on the refresh is remembered in own_writes_ under `relative`, whatever the outcome,
  // as the tests for Unchanged and for a failed update show.
  const OwnClose closing(own_writes_, relative, *file);

  const auto info = platform_.cf_get_placeholder_info(*file);
  if (!info) {
    if (info.error() == platform::kHrNotACloudFile) return PlaceholderRefresh::NotACloudFile;
    return service_failure(fmt::format("reading placeholder info of {} failed", path), info.error());
  }
  // Compared before the in-sync state, so a placeholder already at this revision is Unchanged even
  // when it holds a local edit.
  if (revision_of_identity(info->file_identity) == entry.identity) return PlaceholderRefresh::Unchanged;
  if (info->in_sync_state != platform::CfInSyncState::InSync && !content_elsewhere) {
    return PlaceholderRefresh::Skipped;
  }
  // The service refuses to drop a pinned file's content.
  const bool pinned = info->pin_state == platform::CfPinState::Pinned;
  if (pinned) {
    const auto unpinned = platform_.cf_set_pin_state(*file, platform::CfPinState::Unspecified, platform::kCfSetPinFlagNone);
    if (!unpinned) {
      return service_failure(fmt::format("unpinning {} for its update failed", path), unpinned.error());
    }
  }
  const platform::CfFsMetadata metadata = placeholder_metadata(entry);
  // One call replaces metadata and identity, marks the file in sync and drops its local content.
  const auto updated =
      platform_.cf_update_placeholder(*file, &metadata, file_identity_of(entry.identity),
                                      platform::kCfUpdateFlagMarkInSync | platform::kCfUpdateFlagDehydrate);
  // Re-pinned before the update's result is looked at, so a failed update still leaves the file
  // pinned; a failed re-pin is only logged and the outcome follows the update.
  if (pinned) {
    if (const auto repinned = platform_.cf_set_pin_state(*file, platform::CfPinState::Pinned, platform::kCfSetPinFlagNone);
        !repinned) {
      QZ_LOG_WARN_THROTTLED(kPlaceholdersLog, "re-pinning {} failed: {}", path, platform::hresult_text(repinned.error()));
    }
  }
  if (!updated) {
    return service_failure(fmt::format("updating {} to revision {} failed", path, entry.identity), updated.error());
  }
  return PlaceholderRefresh::Updated;
}

}  // namespace quenzil::cfapi
