/*
 * Turns directory entries into the records the on-demand file service takes to create
 * placeholders, and reads back its answers. A revision id travels as a placeholder's file identity
 * in UTF-16 bytes and is read back from it. PlaceholderCreateInfos builds, for each entry, a
 * sanitised UTF-16 name, an identity and a record that points into both. check_create_results then
 * logs the records whose result is a failure.
 */
#include "sync-client-windows-cfapi/src/placeholder_records.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::cfapi {

std::string file_identity_of(std::string_view revision_id) {
  return platform::utf16_bytes(platform::to_utf16(revision_id));
}

std::string revision_of_identity(std::string_view identity) {
  // At most the service's maximum identity length, in bytes, is decoded.
  const std::string_view stored = identity.substr(0, platform::kCfPlaceholderMaxFileIdentityLength);
  return platform::from_utf16_lossy(platform::utf16_from_bytes(stored));
}

platform::CfFsMetadata placeholder_metadata(const PlaceholderEntry& entry) {
  platform::CfFsMetadata metadata;
  metadata.basic_info.creation_time = platform::file_time_from_unix_ms(entry.created_ms);
  const int64_t modified = platform::file_time_from_unix_ms(entry.modified_ms);
  metadata.basic_info.last_access_time = modified;
  metadata.basic_info.last_write_time = modified;
  metadata.basic_info.change_time = modified;
  metadata.basic_info.file_attributes =
      entry.is_dir ? platform::kFileAttributeDirectory : platform::kFileAttributeNormal;
  // entry.size is unsigned and the metadata size is signed, so a size of 2^63 or more is clamped
  // to 2^63 − 1 instead of wrapping negative.
  metadata.file_size =
      static_cast<int64_t>(std::min<uint64_t>(entry.size, std::numeric_limits<int64_t>::max()));
  return metadata;
}

PlaceholderCreateInfos::PlaceholderCreateInfos(std::span<const PlaceholderEntry> entries) {
  // Reserved up front so that emplace_back never reallocates: each record holds pointers into the
  // strings in names_ and identities_, which a reallocation could move.
  names_.reserve(entries.size());
  identities_.reserve(entries.size());
  records_.reserve(entries.size());
  for (const PlaceholderEntry& entry : entries) {
    const std::u16string& name = names_.emplace_back(platform::to_utf16(sanitize_file_name(entry.name)));
    const std::string& identity = identities_.emplace_back(file_identity_of(entry.identity));
    platform::CfPlaceholderCreateInfo& record = records_.emplace_back();
    record.relative_file_name = name.c_str();
    record.fs_metadata = placeholder_metadata(entry);
    record.file_identity = identity.data();
    record.file_identity_length = static_cast<uint32_t>(identity.size());
    record.flags = platform::kCfPlaceholderCreateFlagMarkInSync;
    record.result = platform::kSOk;
    record.create_usn = 0;
  }
}

void check_create_results(std::span<const platform::CfPlaceholderCreateInfo> records,
                          std::span<const PlaceholderEntry> entries) {
  for (std::size_t i = 0; i < records.size() && i < entries.size(); ++i) {
    const platform::HResult result = records[i].result;
    // A non-negative HRESULT is success; an item that is already present gets only a debug
    // message, anything else a throttled warning.
    if (result >= 0) continue;
    if (result == platform::kHrAlreadyExists) {
      QZ_LOG_DEBUG(kPlaceholdersLog, "placeholder for '{}' already exists", entries[i].name);
    } else {
      QZ_LOG_WARN_THROTTLED(kPlaceholdersLog, "placeholder for '{}' rejected: {}", entries[i].name,
                            "HRESULT(" + platform::hresult_hex(result) + ")");
    }
  }
}

}  // namespace quenzil::cfapi
