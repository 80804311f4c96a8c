// The sync manifest: for every file whose content the client last put in
// step with the server (downloaded or uploaded), the server revision and the
// SHA-256 of the bytes. Before a server version overwrites a local file the
// mirror pass asks it whether the local bytes were edited since. A folder
// that is here and on the server has an entry too, with the folder's
// revision text and no hash: a server folder missing here without one is
// new to this client; with one, the user removed it.
#pragma once

#include <string>
#include <string_view>

#include "app/src/sync_files/manifest_entries.h"
#include "app/src/sync_files/manifest_hash.h"

namespace quenzil::app {

struct SyncManifest {
  // By item key (relative path, "/" separators, no leading "/"), compared as
  // exact text.
  ManifestEntries entries;

  // Inserts the entry, replacing one under the same key (and its stamp: the
  // bytes are new).
  void record(std::string_view key, std::string_view revision_id, const ManifestHash& sha256);
  // Gives the entry of `key` the stamp of its file as it was found holding
  // the entry's bytes; nothing when `key` has no entry.
  void set_stamp(std::string_view key, const LocalStamp& stamp);
  // record() with the SHA-256 of `content`.
  void record_content(std::string_view key, std::string_view revision_id, std::string_view content);
  // Drops the entry of `key`, if any.
  void forget(std::string_view key);
  // Records the folder at `key` as in step (an entry without a hash).
  void record_folder(std::string_view key, std::string_view revision_id);
  // Whether `key` has a folder's entry.
  bool holds_folder(std::string_view key) const;

  bool operator==(const SyncManifest&) const = default;
};

}  // namespace quenzil::app
