/*
 * Copies the manifest's revision, hash and stamp for the asked keys into a shared map while the
 * manifest lock is held. It then returns a lookup that answers only from that map, so calling it
 * later takes no lock of the state.
 */
#include "app/src/ondemand/manifest_content.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "sync-client-windows-cfapi/platform/file_time.h"

namespace quenzil::app {

cfapi::KnownContentLookup manifest_content(const AppState& state, std::span<const std::string> keys) {
  auto known = std::make_shared<std::unordered_map<std::string, cfapi::KnownContent>>();
  {
    const auto manifest = state.manifest->lock();
    for (const std::string& key : keys) {
      const auto found = manifest->entries.find(key);
      if (found == manifest->entries.end()) continue;
      // The entry is copied, so nothing points into the manifest once its lock is let go.
      const ManifestEntry entry = found->second;
      // A folder's entry has no hash.
      if (entry.sha256.text().empty()) continue;
      std::optional<cfapi::FileStamp> stamp;
      if (entry.stamp) {
        stamp = cfapi::FileStamp{.size = entry.stamp->size,
                                 .last_write_time = cfapi::platform::file_time_from_unix_ns(entry.stamp->modified_ns),
                                 .file_id = entry.stamp->inode};
      }
      // Stored under the remote path, "/" and the key, because the lookup is asked by a
      // placeholder's remote_path; a repeated key keeps its last entry.
      known->insert_or_assign("/" + key, cfapi::KnownContent{entry.revision_id, entry.sha256.text(), stamp});
    }
  }
  return [known](const cfapi::PlaceholderEntry& entry) -> std::optional<cfapi::KnownContent> {
    const auto found = known->find(entry.remote_path);
    if (found == known->end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace quenzil::app
