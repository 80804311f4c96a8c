/*
 * Changes the manifest's entries. record replaces a key's entry whole and so drops its stamp,
 * while set_stamp adds a stamp only to an entry that exists. A folder is an entry whose hash text
 * is empty.
 */
#include "app/src/sync_files/sync_manifest.h"

#include <string>

#include "base/sha256.h"

namespace quenzil::app {

void SyncManifest::record(std::string_view key, std::string_view revision_id, const ManifestHash& sha256) {
  entries.insert_or_assign(key, revision_id, sha256);
}

void SyncManifest::set_stamp(std::string_view key, const LocalStamp& stamp) {
  const auto found = entries.find(key);
  if (found == entries.end()) return;
  // Copied out first: the key's text lives in the entries being changed.
  const auto [key_text, entry] = *found;
  entries.insert_or_assign(std::string(key_text), entry.revision_id, entry.sha256, stamp);
}

void SyncManifest::record_content(std::string_view key, std::string_view revision_id,
                                  std::string_view content) {
  record(key, revision_id, base::sha256_hex(content));
}

void SyncManifest::forget(std::string_view key) {
  entries.erase(key);
}

void SyncManifest::record_folder(std::string_view key, std::string_view revision_id) {
  // The empty hash is the folder mark, so holds_folder also answers true for a file recorded with
  // an empty hash text.
  entries.insert_or_assign(key, revision_id, ManifestHash());
}

bool SyncManifest::holds_folder(std::string_view key) const {
  const auto found = entries.find(key);
  return found != entries.end() && found->second.sha256.text().empty();
}

}  // namespace quenzil::app
