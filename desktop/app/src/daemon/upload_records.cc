/*
 * Records a drain's uploads as in step. Each upload's path, revision and hash go into the
 * manifest, which is then saved. In on-demand mode, each uploaded file whose current bytes still
 * hash to what was sent is also converted into an in-sync placeholder of that revision.
 * record_uploads maps each upload path to a sanitized key and a local path, writes the manifest,
 * and only then converts; record_uploads_in_manifest can be called on its own. Every failure is
 * logged as a warning and none is returned to the caller.
 */
#include "app/src/daemon/upload_records.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {

namespace {

// One upload in the shape the placeholder conversion needs, built from the UploadRecord before the
// manifest is written.
struct MarkInSyncEntry {
  std::filesystem::path local_path;
  std::string key;   // as the file service knows it
  std::string path;  // the item's path, the manifest's key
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
      // The file is hashed again now. When no hash comes back, or the content differs from what
      // was uploaded, the file is left as it is.
      auto hash = local_file_sha256_hex(*session.state.fs, entry.local_path);
      if (!hash || !same_hash(*hash, entry.sha256)) continue;
      auto converted = provider.placeholders().convert_new_file(entry.local_path.string(), entry.key,
                                                                entry.revision_id, entry.size_bytes);
      // A failed conversion is only logged; the remaining entries are still tried, and the
      // manifest already holds the new revision.
      if (!converted) {
        QZ_LOG_WARN(kDaemonLogTarget, "uploaded {} but could not mark it synced in Explorer: {}", entry.key,
                    base::format_error_chain(converted.error()));
      }
    }
  });
}

}  // namespace

void record_uploads(const DaemonSession& session, const std::vector<UploadRecord>& uploads) {
  if (uploads.empty()) return;
  std::vector<MarkInSyncEntry> entries;
  entries.reserve(uploads.size());
  for (const UploadRecord& upload : uploads) {
    // The placeholder API takes the sanitized key, while the manifest stays keyed by the raw
    // upload.path, so the entry keeps both.
    std::string key = cfapi::sanitize_relative_path(upload.path);
    entries.push_back(MarkInSyncEntry{local_path_for_key(session.auth.sync_root, key), std::move(key), upload.path,
                                      upload.revision_id, upload.size_bytes, upload.sha256});
  }
  // The manifest is written before any conversion, so a conversion failure cannot keep the
  // revision out of it.
  record_uploads_in_manifest(session.state, uploads);
  if (!entries.empty() && session.state.sync_mode->get() == SyncMode::kOnDemand) {
    mark_uploads_in_sync(session, entries);
  }
}

void record_uploads_in_manifest(const AppState& state, const std::vector<UploadRecord>& uploads) {
  if (uploads.empty()) return;
  // The lock is held across every record and the save, so the whole batch goes to disk as one
  // state.
  auto manifest = state.manifest->lock();
  for (const UploadRecord& upload : uploads) manifest->record(upload.path, upload.revision_id, upload.sha256);
  // When the save fails, the records stay in the locked in-memory manifest and only a warning is
  // logged.
  if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "recording uploads in the manifest failed: {}", base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
