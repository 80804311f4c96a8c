#include "app/daemon/upload_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/daemon/daemon_log.h"
#include "app/local_files/data_files.h"
#include "app/local_files/key_paths.h"
#include "app/ondemand/local_copy.h"
#include "base/log/log.h"
#include "cfapi/names.h"

namespace quenzil::app {

namespace {

struct MarkInSyncEntry {
  std::filesystem::path local_path;
  std::string key;
  std::string revision_id;
  uint64_t size_bytes = 0;
  std::string sha256;
};

// Makes each file whose bytes are still the uploaded ones an in-sync
// placeholder of its new revision; a file changed since is left to its next
// upload.
void mark_uploads_in_sync(const DaemonSession& session, const std::vector<MarkInSyncEntry>& entries) {
  session.state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    for (const MarkInSyncEntry& entry : entries) {
      auto hash = local_file_sha256_hex(*session.state.fs, entry.local_path);
      if (!hash || !same_hash(*hash, entry.sha256)) continue;
      auto converted = provider.placeholders().convert_new_file(entry.local_path.string(), entry.key,
                                                                entry.revision_id, entry.size_bytes);
      if (!converted) {
        QZ_LOG_WARN(kDaemonLogTarget, "uploaded {} but could not mark it synced in Explorer: {}", entry.key,
                    base::format_error_chain(converted.error()));
      }
    }
  });
}

}  // namespace

void record_uploads(const DaemonSession& session, const std::vector<UploadRecord>& uploads,
                    const ItemSnapshot& snapshot) {
  if (uploads.empty()) return;
  // The items by id and the live items by path, built once for the whole
  // list.
  std::unordered_map<std::string_view, const store::LocalItemState*> by_id;
  std::unordered_map<std::string_view, const store::LocalItemState*> live;
  by_id.reserve(snapshot.size());
  for (const store::LocalItemState& item : snapshot) {
    by_id.try_emplace(item.item_id, &item);
    if (!item.deleted) live.try_emplace(item.path, &item);
  }
  std::vector<MarkInSyncEntry> entries;
  {
    auto manifest = session.state.manifest->lock();
    for (const UploadRecord& upload : uploads) {
      auto parent = by_id.find(upload.parent_item_id);
      if (parent == by_id.end()) continue;
      const std::string path = parent->second->path.empty() ? upload.name : parent->second->path + "/" + upload.name;
      auto item = live.find(path);
      if (item == live.end()) continue;
      manifest->record(path, item->second->revision_id, upload.sha256);
      const std::string key = cfapi::sanitize_relative_path(path);
      entries.push_back(MarkInSyncEntry{local_path_for_key(session.auth.sync_root, key), key,
                                        item->second->revision_id, item->second->size_bytes, upload.sha256});
    }
    if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "recording uploads in the manifest failed: {}",
                  base::format_error_chain(saved.error()));
    }
  }
  if (!entries.empty() && session.state.sync_mode->get() == SyncMode::kOnDemand) {
    mark_uploads_in_sync(session, entries);
  }
}

}  // namespace quenzil::app
