// Placeholders: creation of a folder's placeholders and conversion of the
// items already on disk. The other operations are in placeholder_states.cc
// and placeholder_refresh.cc.
#include "sync-client-windows-cfapi/src/placeholders.h"

#include <fmt/format.h>

#include <vector>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/on_disk.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/service_failure.h"

namespace quenzil::cfapi {

// How far convert may trust a file's bytes: a file just created and uploaded is trusted outright;
// otherwise `known` supplies the recorded content to compare with, and null means nothing is
// recorded, so a file is not taken as in sync.
struct Placeholders::Trust {
  // The bytes on disk are the ones just sent to the server as the entry's
  // revision.
  bool created = false;
  const KnownContentLookup* known = nullptr;
};

// Backup semantics lets the same call open folders as well as files.
platform::HrResult<platform::FileHandle> Placeholders::open(std::string_view path, uint32_t access) const {
  return platform_.create_file(platform::path_to_utf16(path), access, platform::kFileFlagBackupSemantics);
}

// Exclusive with write access, for steps that must not run while the file is in use.
platform::HrResult<platform::FileHandle> Placeholders::open_exclusive(std::string_view path) const {
  return platform_.cf_open_file_with_oplock(platform::path_to_utf16(path),
                                           platform::kCfOpenFileFlagExclusive | platform::kCfOpenFileFlagWriteAccess);
}

// Entries already on disk are adopted one by one and counted in `existing`, even when adoption
// fails; the rest are created in one batch call.
base::Result<CreatePlaceholdersResult> Placeholders::create_placeholders(std::string_view folder,
                                                                         std::span<const PlaceholderEntry> entries,
                                                                         const KnownContentLookup& known) const {
  CreatePlaceholdersResult out;
  std::vector<PlaceholderEntry> missing;
  for (const PlaceholderEntry& entry : entries) {
    if (!exists_in_folder(platform_, folder, entry.name)) {
      missing.push_back(entry);
      continue;
    }
    ++out.existing;
    // An adoption failure is only logged, so one odd item does not stop the rest of the batch.
    if (auto adopted = convert_to_placeholder(folder, entry, known); !adopted) {
      QZ_LOG_DEBUG(kPlaceholdersLog, "could not adopt '{}': {}", entry.name, base::format_error_chain(adopted.error()));
    }
  }
  // Nothing to create: no service call is made.
  if (missing.empty()) return out;
  PlaceholderCreateInfos infos = build_create_infos(missing);
  const platform::CfCreatePlaceholdersResult created =
      platform_.cf_create_placeholders(platform::path_to_utf16(folder), infos.records(), platform::kCfCreateFlagNone);
  // Per-entry refusals are logged before the overall result is looked at.
  check_create_results(infos.records(), missing);
  if (created.result < 0) {
    // An overall already-exists result is tolerated, with those entries already logged one by one;
    // any other failure fails the call.
    if (created.result != platform::kHrAlreadyExists) {
      return service_failure(fmt::format("CfCreatePlaceholders failed under {}", folder), created.result);
    }
    QZ_LOG_DEBUG(kPlaceholdersLog, "some placeholders under {} already existed", folder);
  }
  QZ_LOG_DEBUG(kPlaceholdersLog, "created {} placeholder(s) under {}", created.entries_processed, folder);
  // The count the service reports as processed, not the size of the batch.
  out.created = created.entries_processed;
  return out;
}

base::Result<bool> Placeholders::convert_to_placeholder(std::string_view folder, const PlaceholderEntry& entry,
                                                        const KnownContentLookup& known) const {
  return convert(folder, entry, Trust{false, &known});
}

base::Result<bool> Placeholders::convert_created_item(std::string_view folder, const PlaceholderEntry& entry) const {
  return convert(folder, entry, Trust{true, nullptr});
}

base::Result<bool> Placeholders::convert(std::string_view folder, const PlaceholderEntry& entry,
                                         const Trust& trust) const {
  // Refused before it is joined to the folder path.
  if (!is_plain_name(entry.name)) {
    return base::fail(fmt::format("'{}' is not a name of an item in {}", entry.name, folder));
  }
  const std::string path = join_windows_path(folder, entry.name);
  const auto found = platform_.get_file_info(platform::path_to_utf16(path));
  if (!found) return service_failure(fmt::format("stat {} failed", path), found.error());
  // A file where the server has a folder, or the reverse, is another item
  // under the same name: given the entry's identity, a later delete or
  // upload of it would act on the server's item.
  const bool folder_on_disk = (found->file_attributes & platform::kFileAttributeDirectory) != 0;
  if (folder_on_disk != entry.is_dir) {
    std::string text = fmt::format("{} is a {} on disk but a {} on the server; left as it is", path,
                                   folder_on_disk ? "folder" : "file", entry.is_dir ? "folder" : "file");
    QZ_LOG_WARN(kPlaceholdersLog, "{}", text);
    return base::fail(std::move(text));
  }
  const bool already_placeholder = (found->file_attributes & platform::kFileAttributeReparsePoint) != 0;
  // A file that is already a placeholder is left as it is and reported with false.
  if (already_placeholder && !entry.is_dir) return false;

  // A folder that is already a placeholder gets the entry's identity, is marked in sync and has
  // on-demand population switched on.
  if (already_placeholder) {
    auto file = open(path, platform::kFileWriteAttributes);
    if (!file) return service_failure(fmt::format("opening {} for conversion failed", path), file.error());
    const auto updated = platform_.cf_update_placeholder(
        *file, nullptr, file_identity_of(entry.identity),
        platform::kCfUpdateFlagMarkInSync | platform::kCfUpdateFlagEnableOnDemandPopulation);
    if (!updated) {
      return service_failure(fmt::format("re-enabling on-demand population for {} failed", path), updated.error());
    }
    QZ_LOG_INFO(kPlaceholdersLog, "re-enabled on-demand population for {} (created by an older build)", path);
    return true;
  }

  // A file is in sync only when its bytes are known to be the entry's
  // revision. Anything else is a local edit: marking it in sync would let
  // the next refresh throw it away. Its identity then names the revision
  // its bytes were based on, so that an upload of them states the right
  // base and the server can tell a conflict.
  bool in_sync = true;
  std::string identity = entry.identity;
  // Folders and trusted new files skip the check and stay in sync at the entry's revision. The
  // lookup is used only when one is given and it is not empty.
  if ((found->file_attributes & platform::kFileAttributeDirectory) == 0 && !trust.created) {
    const std::optional<KnownContent> content =
        trust.known != nullptr && *trust.known ? (*trust.known)(entry) : std::nullopt;
    in_sync = holds_revision(path, *found, entry, content);
    // Example: entry at r5, known content at r4, so the file is converted not in sync with
    // identity r4. With no known content it keeps r5 but is still not in sync.
    if (!in_sync && content) identity = content->revision_id;
  }

  auto file = open(path, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} for conversion failed", path), file.error());
  uint32_t flags = in_sync ? platform::kCfConvertFlagMarkInSync : platform::kCfConvertFlagNone;
  // Folders always get on-demand population, so their later listings go to the provider.
  if (entry.is_dir) flags |= platform::kCfConvertFlagEnableOnDemandPopulation;
  const auto converted = platform_.cf_convert_to_placeholder(*file, file_identity_of(identity), flags);
  if (!converted) {
    return service_failure(fmt::format("converting {} to a placeholder failed", path), converted.error());
  }
  QZ_LOG_DEBUG(kPlaceholdersLog, "adopted existing entry {} as a placeholder", path);
  if (!in_sync) {
    QZ_LOG_INFO(kPlaceholdersLog, "{} does not hold revision {}; kept as a local change, not in sync", path, entry.identity);
  }
  return true;
}

// Cheapest checks first: no known content, another revision or another size gives false without
// reading the file. A stamp equal to the recorded one counts as a match; otherwise the file is
// hashed and compared with the recorded SHA-256.
bool Placeholders::holds_revision(std::string_view path, const platform::FileBasicInfo& found,
                                  const PlaceholderEntry& entry, const std::optional<KnownContent>& content) const {
  if (!content || content->revision_id != entry.identity || found.file_size != entry.size) return false;
  const FileStamp stamp{.size = found.file_size, .last_write_time = found.last_write_time, .file_id = found.file_id};
  if (content->stamp == stamp) return true;
  // The handle that reads it is the provider's own.
  own_writes_.remember_own_write(entry.remote_path);
  const auto hash = file_sha256_hex(platform_, path);
  if (!hash) {
    QZ_LOG_DEBUG(kPlaceholdersLog, "could not compare {} with revision {}: {}", path, entry.identity,
                 base::format_error_chain(hash.error()));
    // A file that cannot be read is taken as not holding the revision, so it is never marked in
    // sync on a guess.
    return false;
  }
  return *hash == content->sha256_hex;
}

// Marks a fully local file placeholder in sync again at the entry's revision once its bytes prove
// to be that revision; returns true only when it did.
base::Result<bool> Placeholders::resync_placeholder(std::string_view path, std::string_view relative,
                                                    const PlaceholderEntry& entry,
                                                    const KnownContentLookup& known) const {
  const auto found = platform_.get_file_info(platform::path_to_utf16(path));
  if (!found) return service_failure(fmt::format("stat {} failed", path), found.error());
  constexpr uint32_t kFolderOrNotAllLocal =
      platform::kFileAttributeDirectory | platform::kFileAttributeRecallOnDataAccess;
  // Folders, non-placeholders and files whose content is not all local have nothing to compare and
  // are left alone.
  if (entry.is_dir || (found->file_attributes & platform::kFileAttributeReparsePoint) == 0 ||
      (found->file_attributes & kFolderOrNotAllLocal) != 0) {
    return false;
  }
  {
    // Scoped so that this read handle is closed before the write handle below is opened.
    auto file = open(path, platform::kFileReadAttributes);
    if (!file) return service_failure(fmt::format("opening {} to read its state failed", path), file.error());
    const auto info = platform_.cf_get_placeholder_info(*file);
    own_writes_.remember_own_write(relative);
    file->close();
    if (!info) {
      if (info.error() == platform::kHrNotACloudFile) return false;
      return service_failure(fmt::format("reading placeholder info of {} failed", path), info.error());
    }
    // Already in sync at this revision: nothing to do.
    if (info->in_sync_state == platform::CfInSyncState::InSync &&
        revision_of_identity(info->file_identity) == entry.identity) {
      return false;
    }
  }
  // Unlike in convert, the lookup is a reference here and is called only when it is not empty.
  if (!holds_revision(path, *found, entry, known ? known(entry) : std::nullopt)) return false;
  auto file = open(path, platform::kFileWriteAttributes);
  if (!file) return service_failure(fmt::format("opening {} to mark it in sync failed", path), file.error());
  const auto updated = platform_.cf_update_placeholder(*file, nullptr, file_identity_of(entry.identity),
                                                       platform::kCfUpdateFlagMarkInSync);
  // Remembered whether or not the update succeeded.
  own_writes_.remember_own_write(relative);
  file->close();
  if (!updated) {
    return service_failure(fmt::format("marking {} in sync at revision {} failed", path, entry.identity),
                           updated.error());
  }
  QZ_LOG_INFO(kPlaceholdersLog, "{} holds revision {}; in sync again", path, entry.identity);
  return true;
}

}  // namespace quenzil::cfapi
