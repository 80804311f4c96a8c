#include "app/src/mirror_uploads/local_change_handling.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "app/src/mirror_uploads/item_resolution.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/mirror_uploads_log.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/mirror_uploads/server_folders.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/mime_types.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/log/log.h"
#include "sync-client/src/engine/upload_queue.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The last "/"-separated name of `key`; the whole key when it has none.
std::string last_name(std::string_view key) {
  const size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

// The folder item that `key`'s file goes into, made on the server where
// the item map lacks it below its top-level folder.
base::Result<std::string> find_or_create_parent(const AppState& state, const engine::SharedEngine& engine,
                                                std::string_view key) {
  const size_t slash = key.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return base::fail(unmatched_folder_message(key));
  QZ_TRY(std::optional<std::string> folder, find_or_make_server_folder(state, engine, key.substr(0, slash)));
  if (!folder) return base::fail(unmatched_folder_message(key));
  return std::move(*folder);
}

// The live item the folder's pass left waiting for the user's changes at
// `key` when the server had moved it away from there (the file at `key`
// edited meanwhile): the one at the revision both the pass's note and the
// manifest's entry of `key` hold, unless a queued move of the user's takes
// it on. None when nothing of it is noted.
std::optional<std::string> moved_away_meanwhile(const AppState& state, engine::SyncEngine& engine,
                                                std::string_view key, const ManifestEntry& entry) {
  {
    const auto gone = state.gone_before_server_moves->lock();
    const auto noted = gone->find(std::string(key));
    if (noted == gone->end() || noted->second != entry.revision_id) return std::nullopt;
  }
  const QueuedPaths queued(engine);
  for (const auto& [id, item] : engine.state().items) {
    if (item.deleted || item.revision_id != entry.revision_id) continue;
    if (!queued.none() && queued.after(item.path) != item.path) return std::nullopt;
    return std::string(item.item_id);
  }
  return std::nullopt;
}

// Times a file is copied for its upload before one that changes during
// every copy is left to its next change.
constexpr int kCopyAttempts = 3;

// Queues `upload` with the bytes `read` gives, in place of the queued upload
// of the same file if one waits: the same parent and name, whether queued
// as an update or as a new file; or of the same item under the name it had
// when it was queued (renamed since, on the server or here), which the
// server does not go by. Queued beside it, these bytes would go up twice,
// the second time as a conflicted copy.
base::Status queue_content(engine::SyncEngine& engine, std::string_view key, store::UploadRequest upload,
                           const store::ContentReader& read) {
  std::optional<std::string> queued = engine.queued_upload_to(upload.parent_item_id, upload.name);
  if (!queued && upload.item_id) queued = engine.queued_upload_of(*upload.item_id);
  if (queued) {
    QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "upload already pending for '{}'; it takes the newest content", key);
    QZ_TRY_VOID(engine::replace_queued_upload(engine, *queued, std::move(upload), read));
    return {};
  }
  QZ_TRY_VOID(engine::enqueue_upload_content(engine, std::move(upload), read));
  return {};
}

}  // namespace

base::Result<LocalChangeResult> handle_local_change(const AppState& state, const engine::SharedEngine& engine,
                                                    const fs::path& path, std::string_view key) {
  const LocalChangeResult not_queued{.enqueued = false};
  if (is_client_transfer_file(*state.fs, path)) {
    QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "skipping the client's own transfer file: {}", key);
    return not_queued;
  }
  // Opened once up front: whatever cannot be sent is known before anything
  // is resolved or created on the server.
  QZ_TRY(std::unique_ptr<base::ReadableFile> file, open_local_file(*state.fs, path));
  if (!file) {
    QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "skipping {}: gone, or not a regular file", key);
    return not_queued;
  }
  const std::string mime(mime_type_for(path.string()));
  std::optional<ManifestEntry> entry;
  {
    const auto manifest = state.manifest->lock();
    if (auto found = manifest->entries.find(key); found != manifest->entries.end()) entry = found->second;
  }
  ResolvedPath resolved;
  std::optional<std::string> item_path;
  {
    auto locked = engine.lock();
    resolved = resolve_item_for_path(*locked, key,
                                     entry ? std::optional<std::string_view>(entry->revision_id) : std::nullopt);
    // Edited here while a colleague moved it, the pass having left the move
    // for this change: the edit is the item's next revision, which the pass
    // then follows where the server has it. Sent as a new file, it would
    // stand beside the item's older bytes.
    if (!resolved.item_id && entry) {
      resolved.item_id = moved_away_meanwhile(state, *locked, key, *entry);
    } else if (resolved.item_id) {
      item_path = locked->state().items.at(*resolved.item_id).path;
    }
  }
  if (item_path && *item_path != key) {
    // Moved here by the user, the move still queued: the manifest holds the
    // bytes under the path the server still has. What it records at `key`
    // is another file's, one the user moved away or deleted before moving
    // this one onto its name.
    const auto manifest = state.manifest->lock();
    if (auto found = manifest->entries.find(*item_path); found != manifest->entries.end()) entry = found->second;
  }
  if (resolved.item_id && !entry) {
    // The server has a file here whose bytes this folder never held (one
    // made here while the server's arrived, or the manifest was lost): an
    // upload would put these bytes over a version nobody here has seen. The
    // folder's pass keeps them as a conflicted copy beside the server's.
    QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "{} is not in step with the server's file yet; the next pass settles it", key);
    state.files_left_to_the_pass->lock()->insert(std::string(key));
    return not_queued;
  }
  if (resolved.item_id && entry) {
    QZ_TRY(const LocalDigest digest, digest_local_file(*file, path));
    if (digest.sha256 == entry->sha256) {
      QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "skipping unchanged local file: {}", key);
      return not_queued;
    }
  }
  file.reset();

  std::string parent;
  if (resolved.parent_item_id) {
    parent = std::move(*resolved.parent_item_id);
  } else {
    QZ_TRY(parent, find_or_create_parent(state, engine, key));
  }
  if (!resolved.item_id) {
    if (auto refused = check_placement(state, parent, /*is_folder=*/false)) return base::fail(std::string(*refused));
  }
  const std::string name = last_name(key);
  // Based on the revision the local bytes came from, not on the server's
  // latest: when the file moved on meanwhile, the server keeps these bytes
  // as a conflicted copy instead of writing them over a colleague's edit.
  std::optional<std::string> base;
  if (resolved.item_id) base = entry->revision_id;
  store::UploadRequest upload{.item_id = resolved.item_id,
                              .parent_item_id = parent,
                              .name = name,
                              .expected_base_revision = std::move(base),
                              .mime_type = mime};

  // Read again for the copy: the bytes queued are those on disk now. A file
  // another program writes meanwhile is read again from its start, a few
  // times; one that never holds still fails, and its next change brings it
  // back.
  for (int attempt = 1;; ++attempt) {
    QZ_TRY(std::unique_ptr<base::ReadableFile> content, open_local_file(*state.fs, path));
    if (!content) {
      QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "skipping {}: gone, or not a regular file", key);
      return not_queued;
    }
    bool changed = false;
    auto queued = queue_content(*engine.lock(), key, upload, local_file_reader(*content, path, changed));
    if (queued) return LocalChangeResult{.enqueued = true};
    if (!changed || attempt == kCopyAttempts) return std::unexpected(std::move(queued).error());
    QZ_LOG_DEBUG(kMirrorUploadsLogTarget, "{} changed while it was copied; reading it again", key);
  }
}

void record_sync_activity(const AppState& state, ActivityKind kind, std::string_view key,
                          std::optional<std::string> detail) {
  const std::optional<std::shared_ptr<AppHandle>> handle = state.app_handle_slot->get();
  if (!handle) return;
  record_activity_and_notify(**handle, state, kind, file_name_of(key), /*is_mine=*/false, std::move(detail));
}

void record_local_change_failure(const AppState& state, std::string_view key, const base::Error& failure) {
  record_sync_activity(state, ActivityKind::kSyncError, key, placement_error_message(failure.message()));
}

}  // namespace quenzil::app
