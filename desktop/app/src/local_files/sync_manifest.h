// The sync manifest: for every file whose content the client last put in
// step with the server (downloaded or uploaded), the server revision and the
// SHA-256 of the bytes. Before a server version overwrites a local file the
// mirror pass asks it whether the local bytes were edited since.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/local_files/manifest_hash.h"

namespace quenzil::app {

struct ManifestEntry {
  std::string revision_id;
  ManifestHash sha256;  // base::sha256_hex of the content
  bool operator==(const ManifestEntry&) const = default;
};

struct SyncManifest {
  // By item key (relative path, "/" separators, no leading "/"), compared as
  // exact text.
  std::map<std::string, ManifestEntry, std::less<>> entries;

  // Inserts the entry, replacing one under the same key.
  void record(std::string key, std::string revision_id, ManifestHash sha256);
  // record() with the SHA-256 of `content`.
  void record_content(std::string key, std::string revision_id, std::string_view content);
  // False only when `key` has an entry whose hash differs from that of
  // `content`: a key without an entry is not known to have changed.
  bool matches_content(std::string_view key, std::string_view content) const;
  // Drops the entry of `key`, if any.
  void forget(std::string_view key);

  bool operator==(const SyncManifest&) const = default;
};

}  // namespace quenzil::app
