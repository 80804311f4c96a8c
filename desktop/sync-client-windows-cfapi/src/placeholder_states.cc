// Placeholders: new revisions, listing on demand, in-sync and pin states,
// hydration, attributes, and the conversion of a file created in the file
// manager once the server has it.
#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

// Builds the entry from the path and the server's answer, then converts the file trusting its
// bytes to be that revision, so it is marked in sync without being hashed.
base::Status Placeholders::convert_new_file(std::string_view path, std::string_view relative,
                                            std::string_view revision_id, uint64_t size) const {
  PlaceholderEntry entry;
  entry.name = std::string(last_component(path));
  entry.remote_path = std::string(relative);
  entry.identity = std::string(revision_id);
  entry.size = size;
  // Remembered before the conversion opens the file.
  own_writes_.remember_own_write(relative);
  const std::optional<std::string_view> folder = parent_folder(path);
  // A path with no parent is converted under an empty folder.
  auto converted = convert_created_item(folder.value_or(""), entry);
  if (folder) {
    const std::string key = relative_key(relative);
    // The parent's key is everything before the last slash: a key of 'Docs/a.txt' remembers
    // 'Docs'; a key with no slash remembers no folder.
    if (const std::size_t slash = key.rfind('/'); slash != std::string::npos) {
      own_writes_.remember_own_write(std::string_view(key).substr(0, slash));
    }
    // The folder's state follows the file's; if it cannot be set, the
    // file's conversion still stands.
    base::ignore_result(set_in_sync(*folder));
  }
  // Whether the conversion did something (true) or found a placeholder already (false), both count
  // as success.
  if (!converted) return std::unexpected(std::move(converted).error());
  return {};
}

base::Status Placeholders::set_placeholder_revision(std::string_view path, std::string_view revision_id) const {
  auto file = open(path, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} to update its identity failed", path), file.error());
  // No metadata: only the identity is replaced and the placeholder marked in sync, while content
  // and times stay.
  const auto updated = platform_.cf_update_placeholder(*file, nullptr, file_identity_of(revision_id),
                                                       platform::kCfUpdateFlagMarkInSync);
  if (!updated) return service_failure(fmt::format("updating the identity of {} failed", path), updated.error());
  QZ_LOG_DEBUG(kPlaceholdersLog, "{} now at revision {}", path, revision_id);
  return {};
}

base::Status Placeholders::reenable_population(std::string_view folder) const {
  auto file = open(folder, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} to re-enable population failed", folder), file.error());
  // No identity is passed, so the stored one stays; only on-demand population is switched back on,
  // so the next listing of the folder goes to the provider again.
  const auto updated = platform_.cf_update_placeholder(*file, nullptr, std::nullopt,
                                                       platform::kCfUpdateFlagEnableOnDemandPopulation);
  if (!updated) return service_failure(fmt::format("re-enabling population for {} failed", folder), updated.error());
  QZ_LOG_DEBUG(kPlaceholdersLog, "asked Windows to re-enumerate {}", folder);
  return {};
}

// Sets only the in-sync state, leaving identity and metadata as they are, unlike
// set_placeholder_revision.
base::Status Placeholders::set_in_sync(std::string_view path) const {
  auto file = open(path, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} to set in-sync failed", path), file.error());
  const auto marked =
      platform_.cf_set_in_sync_state(*file, platform::CfInSyncState::InSync, platform::kCfSetInSyncFlagNone);
  if (!marked) return service_failure(fmt::format("marking {} in sync failed", path), marked.error());
  QZ_LOG_DEBUG(kPlaceholdersLog, "marked {} in sync", path);
  return {};
}

std::optional<platform::CfPlaceholderBasicInfo> Placeholders::placeholder_info(std::string_view path,
                                                                               std::string_view relative) const {
  auto file = open(path, platform::kFileReadAttributes);
  // Any failure, from opening to reading, gives nullopt without reporting its cause.
  if (!file) return std::nullopt;
  auto info = platform_.cf_get_placeholder_info(*file);
  // Remembered only once the open succeeded, and before the close, whether or not the info could
  // be read.
  own_writes_.remember_own_write(relative);
  file->close();
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::optional<bool> Placeholders::placeholder_in_sync(std::string_view path, std::string_view relative) const {
  return placeholder_info(path, relative).transform([](const platform::CfPlaceholderBasicInfo& info) {
    return info.in_sync_state == platform::CfInSyncState::InSync;
  });
}

std::optional<std::string> Placeholders::placeholder_revision(std::string_view path, std::string_view relative) const {
  const std::optional<platform::CfPlaceholderBasicInfo> info = placeholder_info(path, relative);
  // A placeholder with no stored identity has no revision, rather than an empty one.
  if (!info || info->file_identity.empty()) return std::nullopt;
  return revision_of_identity(info->file_identity);
}

base::Status Placeholders::set_pin_state(std::string_view path, std::string_view relative, bool pinned,
                                         bool recursive) const {
  auto file = open(path, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} to set its pin state failed", path), file.error());
  // Unpinning sets Unspecified rather than an unpinned state; `recursive` applies the state to the
  // children too.
  const auto set = platform_.cf_set_pin_state(*file, pinned ? platform::CfPinState::Pinned
                                                            : platform::CfPinState::Unspecified,
                                              recursive ? platform::kCfSetPinFlagRecurse : platform::kCfSetPinFlagNone);
  own_writes_.remember_own_write(relative);
  file->close();
  if (!set) return service_failure(fmt::format("setting the pin state of {} failed", path), set.error());
  QZ_LOG_DEBUG(kPlaceholdersLog, "{} {}", pinned ? "pinned" : "unpinned", path);
  return {};
}

base::Result<uint64_t> Placeholders::hydrate_placeholder(std::string_view path, std::string_view relative) const {
  auto file = open(path, platform::kFileReadData);
  if (!file) return service_failure(fmt::format("opening {} to hydrate it failed", path), file.error());
  // Offset 0 and length -1 ask for the whole file.
  const auto hydrated = platform_.cf_hydrate_placeholder(*file, 0, -1, 0);
  own_writes_.remember_own_write(relative);
  file->close();
  if (!hydrated) return service_failure(fmt::format("hydrating {} failed", path), hydrated.error());
  const auto info = platform_.get_file_info(platform::path_to_utf16(path));
  // The size is read back from the file's attributes; a failed stat gives 0.
  return info ? info->file_size : 0;
}

bool Placeholders::is_recall_on_data_access(std::string_view path) const {
  const auto info = platform_.get_file_info(platform::path_to_utf16(path));
  // A failed stat counts as not recalled.
  return info && (info->file_attributes & platform::kFileAttributeRecallOnDataAccess) != 0;
}

bool Placeholders::is_reparse_point(std::string_view path) const {
  const auto info = platform_.get_file_info(platform::path_to_utf16(path));
  return info && (info->file_attributes & platform::kFileAttributeReparsePoint) != 0;
}

bool Placeholders::exists(std::string_view path) const {
  const auto info = platform_.get_file_info(platform::path_to_utf16(path));
  // Only the two not-found codes mean absent; any other stat failure counts as existing.
  return info || (info.error() != platform::kHrFileNotFound && info.error() != platform::kHrPathNotFound);
}

}  // namespace quenzil::cfapi
