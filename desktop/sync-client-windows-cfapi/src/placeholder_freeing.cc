// Placeholders: a local copy given back to the server on the client's own
// account (the storage budget), never one that holds bytes the server does
// not have, one the user keeps on this device or one a program has open.
#include <fmt/format.h>

#include "sync-client-windows-cfapi/src/placeholder_own_close.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

base::Result<LocalCopyFreeing> Placeholders::free_local_copy(std::string_view path, std::string_view relative) const {
  auto file = open_exclusive(path);
  if (!file) {
    if (file.error() == platform::kHrNotACloudFile) return LocalCopyFreeing::NotACloudFile;
    return service_failure(fmt::format("opening {} exclusively failed (in use?)", path), file.error());
  }
  const OwnClose closing(own_writes_, relative, *file);
  const auto info = platform_.cf_get_placeholder_info(*file);
  if (!info) {
    if (info.error() == platform::kHrNotACloudFile) return LocalCopyFreeing::NotACloudFile;
    return service_failure(fmt::format("reading placeholder info of {} failed", path), info.error());
  }
  if (info->pin_state == platform::CfPinState::Pinned) return LocalCopyFreeing::KeptPinned;
  if (info->in_sync_state != platform::CfInSyncState::InSync) return LocalCopyFreeing::KeptLocalEdit;
  const auto emptied = platform_.cf_update_placeholder(*file, nullptr, std::nullopt, platform::kCfUpdateFlagDehydrate);
  if (!emptied) {
    if (emptied.error() == platform::kHrPinned) return LocalCopyFreeing::KeptPinned;
    return service_failure(fmt::format("freeing the local copy of {} failed", path), emptied.error());
  }
  return LocalCopyFreeing::Freed;
}

}  // namespace quenzil::cfapi
