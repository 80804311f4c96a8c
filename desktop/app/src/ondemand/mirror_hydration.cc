#include "app/src/ondemand/mirror_hydration.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/state_services/session_files.h"
#include "app/src/ondemand/item_local_path.h"
#include "app/src/sync_files/link_free_path.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/ondemand/part_file.h"
#include "app/src/ondemand/revision_stream.h"
#include "app/src/ondemand/session_handles.h"
#include "app/src/sync_files/key_paths.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "sync-client/src/engine/transfers.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using store::HydrationStatus;

// Less the umask, as any program's new folders.
constexpr uint32_t kDocumentFolderPermissions = 0777;

// Statuses under which the local bytes are an edit the server has not got.
bool holds_unsent_edit(HydrationStatus status) {
  return status == HydrationStatus::Dirty || status == HydrationStatus::Uploading ||
         status == HydrationStatus::Conflict;
}

uint64_t server_size(const protocol::SyncItem& item) {
  return item.size_bytes < 0 ? 0 : static_cast<uint64_t>(item.size_bytes);
}

// The download is only as good as its bytes: a stream cut short or
// reordered must not replace a good file.
base::Status check_download(const protocol::SyncItem& item, const StreamedRevision& got) {
  if (got.size_bytes != server_size(item)) {
    return base::fail(fmt::format("received {} bytes, expected {}", got.size_bytes, server_size(item)));
  }
  if (!item.content_hash.empty() && !same_hash(got.sha256_hex, item.content_hash)) {
    return base::fail(fmt::format("received bytes with SHA-256 {}, expected {}", got.sha256_hex, item.content_hash));
  }
  return {};
}

// Why the file at `local_path` must not be replaced; none when it may be.
// The snapshot is what the rename later compares against.
base::Result<LocalCopyCheck> check_replaceable(base::FileSystem& files, const fs::path& local_path,
                                               const std::optional<ManifestEntry>& synced,
                                               const protocol::SyncItem& item, HydrationStatus status) {
  QZ_TRY(LocalCopyCheck check, check_local_copy(files, local_path, synced, item.content_hash));
  if (check.stat && !check.refusal && holds_unsent_edit(status)) {
    check.refusal = fmt::format("its edits are not uploaded yet (status {})", store::hydration_db_word(status));
  }
  return check;
}

// Only for the session the download belongs to: after a sign-out the
// manifest is another account's, and an entry of ours would vouch for a
// file of theirs.
void record_in_manifest(const AppState& state, uint64_t generation, const std::string& key,
                        const std::string& revision, const std::string& hash) {
  const auto manifest = state.manifest->lock();
  if (state.session_generation->load() != generation) {
    QZ_LOG_INFO(kHydrationLogTarget, "hydrate: the session ended during the download; {} not recorded", key);
    return;
  }
  manifest->record(key, revision, hash);
  if (auto saved = save_manifest(state, *manifest); !saved) {
    QZ_LOG_WARN(kHydrationLogTarget, "hydrate: manifest save failed: {}", base::format_error_chain(saved.error()));
  }
}

}  // namespace

base::Status record_local_copy(engine::SyncEngine& engine, std::string_view item_id, HydrationStatus before,
                               uint64_t size_bytes, uint64_t now_ms) {
  switch (before) {
    case HydrationStatus::Pinned:
    case HydrationStatus::Dirty:
    case HydrationStatus::Uploading:
      return engine.set_hydration_status(item_id, before, size_bytes, now_ms, "hydrate_complete");
    default: return engine.mark_hydrated(item_id, size_bytes, now_ms);
  }
}

base::Result<HydrateResult> hydrate_mirror(const AppState& state, std::optional<engine::SharedEngine::Guard>& engine,
                                           const fs::path& root, const protocol::SyncItem& item,
                                           const rt::CancelToken& stop) {
  // The manifest is keyed by the relative path without a leading "/", as the
  // daemon and eviction look entries up; the server's path starts with one.
  const uint64_t generation = state.session_generation->load();
  const std::string key = store::trim_leading_slashes(item.path);
  QZ_TRY(const fs::path local_path, checked_item_path(root, key));
  // A folder on the way that a link replaced would carry the bytes out of
  // the sync folder.
  QZ_TRY_VOID(refuse_links_on_the_way(*state.fs, root, local_path, key));
  HydrateResult result{.item_id = item.item_id,
                       .path = base::utf8::lossy(local_path.string()),
                       .size_bytes = 0,
                       .revision_id = item.revision_id,
                       .sha256_hex = {},
                       .already_local = false};

  const HydrationStatus status = (*engine)->state().items.at(item.item_id).hydration_status;
  const std::optional<ManifestEntry> synced = synced_content(state, key);
  // The item map follows the server's revisions; which one the local bytes
  // are is what the manifest recorded when they were written. An edit not
  // yet uploaded stays as it is.
  const bool current = (synced && synced->revision_id == item.revision_id) ||
                       status == HydrationStatus::Dirty || status == HydrationStatus::Uploading;
  base::FileSystem& files = *state.fs;
  QZ_TRY(const auto existing, stat_local_file(files, local_path));
  if (store::holds_local_content(status) && current && existing && existing->is_regular) {
    result.size_bytes = existing->size_bytes;
    result.already_local = true;
    if (auto marked = record_local_copy(**engine, item.item_id, status, result.size_bytes, state.clock->now_ms());
        !marked) {
      return std::unexpected(marked.error().wrap("mark_hydrated failed"));
    }
    engine.reset();
    return result;
  }

  QZ_TRY(const LocalCopyCheck found, check_replaceable(files, local_path, synced, item, status));
  if (found.refusal) {
    return base::fail(fmt::format("refusing to replace {}: {}", local_path.string(), *found.refusal));
  }

  if (auto marked = (*engine)->set_hydration_status(item.item_id, HydrationStatus::Hydrating, std::nullopt,
                                                     state.clock->now_ms(), "hydrate_start");
      !marked) {
    return std::unexpected(marked.error().wrap("mark hydrating failed"));
  }
  // Folders in the sync folder are the user's documents: the usual modes.
  if (auto made = base::create_folders(files, local_path.parent_path(), kDocumentFolderPermissions); !made) {
    return base::fail("create parent dir", base::root_cause(made.error()));
  }

  OwnWriteWindow window(state);
  window.add(local_path);
  std::optional<PartFile> part;
  const auto fail_transfer = [&](std::string_view step, const base::Error& cause) -> base::Result<HydrateResult> {
    if (part) part->remove();
    window.close_now();
    // The transfer's error is what the caller gets; a status that cannot be
    // saved stays as it was.
    base::ignore_result((*engine)->set_hydration_status(item.item_id, HydrationStatus::Error, std::nullopt, std::nullopt,
                                           "hydrate_failed"));
    engine.reset();
    return std::unexpected(cause.wrap(std::string(step)));
  };

  auto created = PartFile::create(files, local_path, [&](const fs::path& path) { window.add(path); });
  if (!created) return fail_transfer("create part file", created.error());
  part.emplace(std::move(*created));
  const engine::TransferHandle shown = engine::begin_transfer(state.transfers, file_name_of(key), server_size(item),
                                                              engine::TransferDirection::Download);
  uint64_t done = 0;
  const RevisionSink written = [&](std::string_view bytes) -> base::Status {
    QZ_TRY_VOID(part->write(bytes));
    done += bytes.size();
    shown.set_done_bytes(done);
    if (!state.download_throttle->pace(bytes.size(), state.bandwidth_limits->get().download_bps, stop)) {
      return std::unexpected(stop.error("the download"));
    }
    return {};
  };
  auto streamed = download_revision_into(**engine, item.item_id, item.revision_id, server_size(item), written);
  if (streamed) {
    if (auto checked = check_download(item, *streamed); !checked) streamed = std::unexpected(checked.error());
  }
  if (!streamed) return fail_transfer("download_revision_into failed", streamed.error());
  if (auto flushed = part->flush_and_close(); !flushed) return fail_transfer("flush", flushed.error());
  // The file may have been edited while the download ran (the watcher was
  // told to look away): the rename must not take that edit.
  auto now_there = stat_local_file(files, local_path);
  if (!now_there) return fail_transfer("rename into place", now_there.error());
  if (*now_there != found.stat) {
    return fail_transfer("rename into place",
                         base::Error(fmt::format("{} changed while the new revision downloaded", local_path.string())));
  }
  if (auto renamed = part->rename_over(local_path); !renamed) return fail_transfer("rename into place", renamed.error());

  // The new bytes are in place: the manifest must say which they are even
  // when the status cannot be written, or they would pass for a local edit.
  const auto marked =
      record_local_copy(**engine, item.item_id, status, streamed->size_bytes, state.clock->now_ms());
  engine.reset();
  record_in_manifest(state, generation, key, item.revision_id, streamed->sha256_hex);
  window.close_after_quiet_period();
  if (!marked) return std::unexpected(marked.error().wrap("mark_hydrated failed"));
  QZ_LOG_INFO(kHydrationLogTarget, "hydrated {} ({} bytes)", item.path, streamed->size_bytes);
  result.size_bytes = streamed->size_bytes;
  result.sha256_hex = streamed->sha256_hex;
  return result;
}

}  // namespace quenzil::app
