#include "app/src/apply/mirror_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/apply/item_chunks.h"
#include "app/src/apply/mirror_batch.h"
#include "app/src/apply/mirror_downloads.h"
#include "app/src/apply/mirror_files.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/state/session_generation.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr char kLogTarget[] = "quenzil_tauri_lib::daemon";
constexpr char kConflictTarget[] = "quenzil_tauri_lib::conflict";
// A new file gets the usual permissions (less the umask); a replaced one
// keeps its own.
constexpr uint32_t kNewFilePermissions = 0666;

// Two looks at a file agree: nothing wrote to it in between.
bool unchanged(const std::optional<base::FileInfo>& before, const std::optional<base::FileInfo>& now) {
  if (!before || !now) return !before && !now;
  return before->type == now->type && before->size == now->size && before->modified_ns == now->modified_ns;
}

class MirrorPass {
 public:
  MirrorPass(const AppState& state, const engine::SharedEngine& engine, fs::path root, uint64_t download_limit)
      : state_(state), files_(*state.fs), engine_(engine), root_(std::move(root)), download_limit_(download_limit),
        generation_(state.session_generation->load()), batch_(state, engine, root_, generation_) {}

  void run() {
    ItemChunks chunks(engine_);
    for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
      for (const store::LocalItemState& item : chunk) {
        if (state_.session_generation->load() != generation_) {
          QZ_LOG_INFO(kLogTarget, "mirror pass stopped: the session ended");
          return finish_all_downloads();
        }
        finish_downloads_before(item.path);
        if (!item.deleted && !item.path.empty()) {
          if (const size_t slash = item.path.rfind('/'); slash != std::string::npos) {
            folders_with_items_.insert(item.path.substr(0, slash));
          }
        }
        if (item.deleted) {
          apply_tombstone(item);
        } else if (!item.path.empty() && !is_folder_revision(item.revision_id)) {
          apply_file(item);
        } else if (!item.path.empty()) {
          server_folders_.push_back(item);
        }
        batch_.flush_when_due();
      }
    }
    finish_all_downloads();
    // A folder with items comes with them; an empty one is made on its own.
    for (const store::LocalItemState& folder : server_folders_) {
      if (!folders_with_items_.contains(folder.path)) apply_empty_folder(folder);
    }
    remove_deleted_folders();
  }

 private:
  // A failure of one path: logged every pass, shown once until a write of
  // the path succeeds.
  void report(const std::string& key) {
    if (!state_.reported_download_failures->lock()->insert(key).second) return;
    record_sync_activity(state_, ActivityKind::kSyncError, key);
  }
  void report(std::string_view what, const std::string& key, const base::Error& error) {
    QZ_LOG_WARN(kLogTarget, "{} failed for {}: {}", what, key, base::format_error_chain(error));
    report(key);
  }
  void report_unreadable(const std::string& key, const fs::path& target, const base::Error& error) {
    QZ_LOG_WARN(kConflictTarget, "conflict check: could not read {}: {}", target.string(),
                base::format_error_chain(error));
    report(key);
  }

  std::optional<ManifestEntry> manifest_entry(const std::string& key) const {
    const auto manifest = state_.manifest->lock();
    const auto found = manifest->entries.find(key);
    if (found == manifest->entries.end()) return std::nullopt;
    return found->second;
  }

  void apply_file(const store::LocalItemState& item) {
    const std::string& key = item.path;
    // Nothing on disk is looked at for a path that could leave the folder.
    auto checked = checked_local_path_for_key(root_, key);
    if (!checked) return report("write", key, checked.error());
    const std::optional<ManifestEntry> entry = manifest_entry(key);
    auto found = files_.link_info(*checked);
    if (!found) return report("write", key, found.error());
    if (entry && entry->revision_id == item.revision_id && *found) return;

    auto target = mirror_target(files_, root_, key);
    if (!target) return report("write", key, target.error());
    if (*found) {
      if ((*found)->type != base::FileType::kRegular) {
        return report_unreadable(key, *target, base::Error("not a regular file"));
      }
      auto file = open_local_file(files_, *target);
      if (!file || !*file) {
        return report_unreadable(key, *target, file ? base::Error("not a regular file") : file.error());
      }
      auto digest = digest_local_file(**file, *target);
      if (!digest) return report_unreadable(key, *target, digest.error());
      if (!entry || !same_hash(digest->sha256, entry->sha256)) {
        // Bytes the manifest does not vouch for: the server's own already
        // (a pass killed before it recorded them, an upload of ours), or
        // something of the user's to keep.
        if (digest->size == item.size_bytes) {
          auto server = engine::get_item(*engine_.lock(), item.item_id);
          if (!server) return report("download", key, server.error());
          if (server->revision_id == item.revision_id && same_hash(server->content_hash, digest->sha256)) {
            QZ_LOG_DEBUG(kLogTarget, "{} already holds revision {}; recorded", key, item.revision_id);
            batch_.add_placed({item.item_id, key, item.revision_id, digest->sha256, digest->size}, false);
            return;
          }
        }
        if (!keep_as_conflict(item, *target, **found)) return;
      }
    }
    place_revision(item, *target, *found);
  }

  // Saves the local file beside itself before the server's version replaces
  // it; false when it could not be saved, so nothing may replace it.
  bool keep_as_conflict(const store::LocalItemState& item, const fs::path& target, const base::FileInfo& seen) {
    const uint64_t now_ms = state_.clock->now_ms();
    const fs::path copy =
        conflicted_copy_path(target, utc_date_text(now_ms), now_ms / 1000, [&](const fs::path& candidate) {
          auto there = files_.link_info(candidate);
          return !there || there->has_value();
        });
    QZ_LOG_DEBUG(kConflictTarget, "conflict: saving local '{}' → '{}'", target.string(), copy.string());
    if (auto copied = copy_file_durably(files_, target, copy, seen.permissions); !copied) {
      const base::Error failure("failed to write conflict copy to " + copy.string(), copied.error());
      QZ_LOG_WARN(kLogTarget, "conflict check failed for {}: {}", item.path, base::format_error_chain(failure));
      report(item.path);
      return false;
    }
    {
      const auto conflicts = state_.conflicts->lock();
      replace_conflict_record(*conflicts, ConflictRecord{.item_id = item.item_id,
                                                         .path = item.path,
                                                         .server_revision = item.revision_id,
                                                         .conflict_copy_path = copy.filename().string(),
                                                         .detected_at = base::rfc3339_now(*state_.clock),
                                                         .status = "pending"});
    }
    batch_.conflicts_changed();
    batch_.forget(item.path);
    QZ_LOG_INFO(kLogTarget, "conflict saved '{}' → '{}'", item.path, copy.string());
    record_sync_activity(state_, ActivityKind::kConflictDetected, item.path);
    return true;
  }

  // Hands the download of the item's revision to the lanes; it is renamed
  // over `target` once it is back, if `target` is still as `seen` then.
  void place_revision(const store::LocalItemState& item, const fs::path& target,
                      const std::optional<base::FileInfo>& seen) {
    const std::string& key = item.path;
    if (auto made = make_parent_folders(files_, root_, target); !made) return report("write", key, made.error());
    if (!downloads_) {
      downloads_.emplace(engine_, files_, state_.transfers, download_limit_ > 0 ? 1 : kMirrorDownloadLanes,
                         session_stop_token(state_, generation_));
    }
    if (downloads_->full()) finish_downloads(downloads_->wait_finished());
    downloads_->start(MirrorDownload{
        .item_id = item.item_id,
        .key = key,
        .revision_id = item.revision_id,
        .size = item.size_bytes,
        .target = target.native(),
        .permissions = seen ? seen->permissions : kNewFilePermissions,
        .seen = seen,
        .transfer = std::nullopt,
    });
    // Under a download limit the pass paces itself after each file.
    if (download_limit_ > 0) finish_downloads(downloads_->wait_finished());
  }

  // Places the downloads that have finished, then waits out any download
  // of `key`: a later item of the same path must see the file as that
  // download left it.
  void finish_downloads_before(const std::string& key) {
    if (!downloads_) return;
    finish_downloads(downloads_->take_finished());
    while (downloads_->holds(key)) finish_downloads(downloads_->wait_finished());
  }

  // Waits for every download and places it; once the session has ended
  // (which cancelled the running ones) nothing more is placed.
  void finish_all_downloads() {
    if (!downloads_) return;
    while (downloads_->pending() > 0) finish_downloads(downloads_->wait_finished());
  }

  void finish_downloads(std::vector<FinishedDownload> finished) {
    for (FinishedDownload& one : finished) finish_download(std::move(one));
  }

  // Renames a finished download over its target, which must still be as it
  // was seen before the download. Once the session has ended the folder is
  // left as it is.
  void finish_download(FinishedDownload finished) {
    const MirrorDownload& download = finished.download;
    const std::string& key = download.key;
    if (!is_current_session(state_, generation_)) {
      if (finished.file) base::ignore_result(files_.remove(finished.file->temp));
      return;
    }
    if (!finished.file) return report("download", key, finished.file.error());
    const DownloadedFile& downloaded = *finished.file;
    batch_.hide(download.target);
    auto now = files_.link_info(download.target);
    base::Status placed = now ? base::Status() : base::Status(std::unexpected(now.error()));
    if (placed && !unchanged(download.seen, *now)) {
      placed = base::fail(fmt::format("{} changed while the new revision downloaded", download.target));
    }
    if (placed) placed = files_.rename(downloaded.temp, download.target);
    if (!placed) {
      // The write's failure is what the pass reports; a temporary left
      // behind is replaced by the next download to the same name.
      base::ignore_result(files_.remove(downloaded.temp));
      return report("write", key, placed.error());
    }
    QZ_LOG_DEBUG(kLogTarget, "downloaded: {} ({} bytes)", key, downloaded.size);
    batch_.add_placed({download.item_id, key, download.revision_id, downloaded.sha256, downloaded.size}, true);
    pace(downloaded.size);
  }

  void pace(uint64_t bytes) {
    if (download_limit_ == 0 || bytes == 0) return;
    const uint64_t ms = bytes * 1000 / download_limit_;
    if (ms > 0) rt::sleep_for(*state_.clock, ms);
  }

  // An empty folder of the server's: made here when it is new to this
  // client (it has no entry; one that was here and is gone was removed by
  // the user, whose delete goes up instead), and recorded once it is here,
  // so that an empty folder syncs as a file does.
  void apply_empty_folder(const store::LocalItemState& item) {
    const std::string& key = item.path;
    auto target = mirror_target(files_, root_, key);
    if (!target) return report("write", key, target.error());
    auto found = files_.link_info(*target);
    if (!found) return report("write", key, found.error());
    const bool recorded = state_.manifest->lock()->holds_folder(key);
    if (*found) {
      if (!recorded && (*found)->type == base::FileType::kFolder) batch_.record_folder(key, item.revision_id);
      return;
    }
    if (recorded || change_waits_for(item.item_id)) return;
    batch_.hide(*target);
    if (auto made = base::create_folders(files_, *target, 0777); !made) return report("write", key, made.error());
    QZ_LOG_DEBUG(kLogTarget, "made folder {}", key);
    batch_.record_folder(key, item.revision_id);
  }

  // Whether a local change of the item (a move or delete of it) waits in the queue.
  bool change_waits_for(const std::string& item_id) const {
    auto held = engine_.lock();
    for (const store::PendingMutationRecord& record : held->state().pending_mutations) {
      if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation); move && move->item_id == item_id) {
        return true;
      }
      if (const auto* gone = std::get_if<store::DeleteRequest>(&record.mutation); gone && gone->item_id == item_id) {
        return true;
      }
    }
    return false;
  }

  // Folders the server deleted go once the pass has done their files,
  // deepest first, when nothing is left in them; a folder that still holds
  // something of the user's stays, and its files go up as new ones.
  void remove_deleted_folders() {
    std::sort(deleted_folders_.begin(), deleted_folders_.end(), [](const std::string& a, const std::string& b) {
      return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& key : deleted_folders_) {
      batch_.forget(key);
      if (live_item_at_path(engine_, key)) continue;
      auto target = mirror_target(files_, root_, key);
      if (!target) continue;
      auto found = files_.link_info(*target);
      if (!found || !*found || (*found)->type != base::FileType::kFolder) continue;
      auto inside = files_.list_entries(*target, base::Links::kRefuse);
      if (!inside || !inside->empty()) {
        QZ_LOG_INFO(kLogTarget, "keeping folder {}: deleted on the server but not empty here", key);
        continue;
      }
      batch_.hide(*target);
      if (auto removed = files_.remove(*target); !removed) {
        QZ_LOG_WARN(kLogTarget, "removing deleted folder {}: {}", key, base::format_error_chain(removed.error()));
        continue;
      }
      QZ_LOG_INFO(kLogTarget, "removed folder {}: deleted on the server", key);
    }
    deleted_folders_.clear();
  }

  // A file the server deleted goes only when nothing of the user's goes
  // with it; its tombstone goes either way.
  void apply_tombstone(const store::LocalItemState& item) {
    const std::string& key = item.path;
    const auto clear = [&] { batch_.clear_tombstone(item.item_id); };
    if (!key.empty() && is_folder_revision(item.revision_id)) deleted_folders_.push_back(key);
    if (key.empty() || is_folder_revision(item.revision_id) || live_item_at_path(engine_, key)) return clear();
    auto target = mirror_target(files_, root_, key);
    if (!target) return clear();
    auto found = files_.link_info(*target);
    if (!found) {
      QZ_LOG_WARN(kLogTarget, "removing deleted {}: {}", key, base::format_error_chain(found.error()));
      return;
    }
    const std::optional<ManifestEntry> entry = manifest_entry(key);
    if (*found && (*found)->type == base::FileType::kRegular && entry) {
      auto file = open_local_file(files_, *target);
      auto digest = file && *file ? digest_local_file(**file, *target)
                                  : base::Result<LocalDigest>(base::fail("not a regular file"));
      if (!digest) {
        QZ_LOG_WARN(kLogTarget, "removing deleted {}: {}", key, base::format_error_chain(digest.error()));
        return;
      }
      if (same_hash(digest->sha256, entry->sha256)) {
        batch_.hide(*target);
        auto now = files_.link_info(*target);
        base::Status removed = now && unchanged(*found, *now)
                                   ? files_.remove(*target)
                                   : base::Status(base::fail("it changed while it was checked"));
        if (!removed) {
          QZ_LOG_WARN(kLogTarget, "removing deleted {}: {}", key, base::format_error_chain(removed.error()));
          return;
        }
        QZ_LOG_INFO(kLogTarget, "removed {}: deleted on the server", key);
      } else {
        QZ_LOG_INFO(kLogTarget, "keeping {}: deleted on the server but edited here; it goes up as a new file", key);
      }
    }
    if (entry) batch_.forget(key);
    clear();
  }

  const AppState& state_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const fs::path root_;
  const uint64_t download_limit_;
  const uint64_t generation_;
  MirrorBatch batch_;
  // Started at the first file to download; ended before the batch's last
  // flush.
  std::optional<MirrorDownloads> downloads_;
  // The keys of folder tombstones met, for remove_deleted_folders.
  std::vector<std::string> deleted_folders_;
  // The server's live folders (their id, path and revision), and the paths
  // of the folders that hold a live item.
  std::vector<store::LocalItemState> server_folders_;
  std::unordered_set<std::string> folders_with_items_;
};

}  // namespace

void apply_server_file(const AppState& state, const engine::SharedEngine& engine, const fs::path& sync_root,
                       uint64_t download_limit) {
  MirrorPass(state, engine, sync_root, download_limit).run();
}

}  // namespace quenzil::app
