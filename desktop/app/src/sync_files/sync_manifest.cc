#include "app/src/sync_files/sync_manifest.h"

#include "base/sha256.h"

namespace quenzil::app {

void SyncManifest::record(std::string_view key, std::string_view revision_id, const ManifestHash& sha256) {
  entries.insert_or_assign(key, revision_id, sha256);
}

void SyncManifest::record_content(std::string_view key, std::string_view revision_id,
                                  std::string_view content) {
  record(key, revision_id, base::sha256_hex(content));
}

bool SyncManifest::matches_content(std::string_view key, std::string_view content) const {
  const auto found = entries.find(key);
  return found == entries.end() || found->second.sha256 == base::sha256_hex(content);
}

void SyncManifest::forget(std::string_view key) {
  entries.erase(key);
}

void SyncManifest::record_folder(std::string_view key, std::string_view revision_id) {
  entries.insert_or_assign(key, revision_id, ManifestHash());
}

bool SyncManifest::holds_folder(std::string_view key) const {
  const auto found = entries.find(key);
  return found != entries.end() && found->second.sha256.text().empty();
}

}  // namespace quenzil::app
