// What is on disk at a file's local path, and whether those bytes are the
// ones the client last put in step with the server. Hydration checks it
// before it replaces a file and eviction before it deletes one, so an edit
// the daemon has not yet seen is never lost. Blocking; every look goes
// through the FileSystem given.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/sync_files/sync_manifest.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// Enough of a file's metadata to tell that it changed between two looks.
struct LocalFileStat {
  bool is_regular = false;  // a plain file, not a folder or a link
  uint64_t size_bytes = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const LocalFileStat&) const = default;
};

// Nothing when no file is there; links are not followed.
base::Result<std::optional<LocalFileStat>> stat_local_file(base::FileSystem& fs, const std::filesystem::path& path);

// The SHA-256 of the file's bytes, read in pieces; a link is refused.
base::Result<std::string> local_file_sha256_hex(base::FileSystem& fs, const std::filesystem::path& path);

// Two hex texts of one hash, letter case ignored.
bool same_hash(std::string_view a, std::string_view b);
// The same against a manifest entry's hash (of exactly that type: a text
// takes the overload above).
bool same_manifest_hash(std::string_view a, const ManifestHash& b);
template <std::same_as<ManifestHash> Hash>
bool same_hash(std::string_view a, const Hash& b) {
  return same_manifest_hash(a, b);
}

// Why the file at a local path must not be replaced or deleted; none when
// it may be: nothing is there, or a regular file whose bytes hash to the
// manifest entry's hash or to `also_accept` (the incoming bytes' own hash,
// when known). A file without a manifest entry is unknown to the client and
// counts as a local one. `stat` is what was seen before hashing.
struct LocalCopyCheck {
  std::optional<LocalFileStat> stat;   // as found before hashing
  std::optional<std::string> refusal;  // set when the file must stay
};
base::Result<LocalCopyCheck> check_local_copy(base::FileSystem& fs, const std::filesystem::path& path,
                                              const std::optional<ManifestEntry>& synced,
                                              std::string_view also_accept);

}  // namespace quenzil::app
