/*
 * Keeps the manifest's entries current. Recording hashes content with base::sha256_hex, and the
 * check compares a fresh hash against the stored one.
 */
#include "app/local_files/sync_manifest.h"

#include "base/sha256.h"

namespace quenzil::app {

void SyncManifest::record(std::string key, std::string revision_id, ManifestHash sha256) {
  entries.insert_or_assign(std::move(key), ManifestEntry{std::move(revision_id), std::move(sha256)});
}

void SyncManifest::record_content(std::string key, std::string revision_id,
                                  std::string_view content) {
  record(std::move(key), std::move(revision_id), base::sha256_hex(content));
}

// A missing key counts as a match. For example, with no entry for "Docs/a.txt", any content
// returns true, and only a stored hash that differs returns false.
bool SyncManifest::matches_content(std::string_view key, std::string_view content) const {
  const auto found = entries.find(key);
  return found == entries.end() || found->second.sha256 == base::sha256_hex(content);
}

void SyncManifest::forget(std::string_view key) {
  // find lets the transparent comparator take the string_view directly. Erasing through the
  // iterator then needs no std::string key.
  const auto found = entries.find(key);
  if (found != entries.end()) entries.erase(found);
}

}  // namespace quenzil::app
