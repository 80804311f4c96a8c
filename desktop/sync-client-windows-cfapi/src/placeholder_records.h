// What a placeholder is made of: the file identity that stores a revision
// id, the metadata taken from a PlaceholderEntry, and the creation records
// of a batch of entries with the check of their outcomes. Placeholder
// creation uses them, and so does the answer to a folder listing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/cf_placeholders.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::cfapi {

// The identity stored for a revision: the id's UTF-16 code units in memory
// order, without a terminator (twice as many bytes as units).
std::string file_identity_of(std::string_view revision_id);

// The revision id a stored identity names: its first 4,096 bytes at most,
// an odd last byte dropped, unpaired surrogates read as U+FFFD.
std::string revision_of_identity(std::string_view identity);

// Times from the entry as file times (creation from `created_ms`, the
// other three from `modified_ms`), the folder or normal attribute, the size.
platform::CfFsMetadata placeholder_metadata(const PlaceholderEntry& entry);

// The creation records of a batch, one per entry in order, each named with
// the sanitised entry name and marked in sync. The records point into
// buffers this object owns: it must outlive the call that consumes them,
// and moving it keeps them valid.
class PlaceholderCreateInfos {
 public:
  explicit PlaceholderCreateInfos(std::span<const PlaceholderEntry> entries);
  PlaceholderCreateInfos(PlaceholderCreateInfos&&) = default;
  PlaceholderCreateInfos& operator=(PlaceholderCreateInfos&&) = default;
  PlaceholderCreateInfos(const PlaceholderCreateInfos&) = delete;
  PlaceholderCreateInfos& operator=(const PlaceholderCreateInfos&) = delete;

  std::span<platform::CfPlaceholderCreateInfo> records() { return records_; }
  std::span<const platform::CfPlaceholderCreateInfo> records() const { return records_; }

 private:
  std::vector<std::u16string> names_;
  std::vector<std::string> identities_;
  std::vector<platform::CfPlaceholderCreateInfo> records_;
};

inline PlaceholderCreateInfos build_create_infos(std::span<const PlaceholderEntry> entries) {
  return PlaceholderCreateInfos(entries);
}

// Logs the entries the service refused: a name already taken at DEBUG,
// anything else as a throttled warning. `entries` are those the records
// were built from, in the same order.
void check_create_results(std::span<const platform::CfPlaceholderCreateInfo> records,
                          std::span<const PlaceholderEntry> entries);

}  // namespace quenzil::cfapi
