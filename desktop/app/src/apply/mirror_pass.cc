#include "app/src/apply/mirror_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/conflict_keeping.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/apply/mirror_batch.h"
#include "app/src/apply/mirror_downloads.h"
#include "app/src/apply/mirror_files.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/sync_files/conflict_records.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/state/session_generation.h"
#include "app/src/state_services/session_files.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr char kConflictTarget[] = "quenzil_tauri_lib::conflict";
// A new file gets the usual permissions (less the umask); a replaced one
// keeps its own.
constexpr uint32_t kNewFilePermissions = 0666;

// Two looks at a file agree: nothing wrote to it in between.
bool unchanged(const std::optional<base::FileInfo>& before, const std::optional<base::FileInfo>& now) {
  if (!before || !now) return !before && !now;
  return before->type == now->type && before->size == now->size && before->modified_ns == now->modified_ns;
}

// The places the moves and deletes that wait in the queue touch.
struct QueuedChanges {
  std::vector<std::string> left;      // what a move or delete takes away
  std::vector<std::string> moved_to;  // where a move takes its item
};

class MirrorPass {
 public:
  MirrorPass(const AppState& state, const engine::SharedEngine& engine, fs::path root, uint64_t download_limit,
             const FilesLeft& files_left, const LocalChangesWaiting& local_changes_waiting)
      : state_(state), files_(*state.fs), engine_(engine), root_(std::move(root)), download_limit_(download_limit),
        generation_(state.session_generation->load()), batch_(state, engine, root_, generation_),
        tell_files_left_(files_left), local_changes_waiting_(local_changes_waiting) {}

  // Whether a file was left for a later pass.
  bool left_for_later() const { return left_for_later_; }

  void run() {
    count_files_to_bring();
    run_over_items();
    // What the count missed or overcounted (the manifest changed under it)
    // is settled: the pass is over.
    if (files_left_ > 0) {
      files_left_ = 0;
      tell_files_left_(0);
    }
  }

 private:
  void run_over_items() {
    ItemChunks chunks(engine_);
    for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
      for (const store::LocalItemState& item : chunk) {
        if (state_.session_generation->load() != generation_) {
          QZ_LOG_INFO(kApplyLogTarget, "mirror pass stopped: the session ended");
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
        } else if (is_file(item)) {
          const bool counted = files_left_ > 0 && !in_step(item);
          const uint64_t handed_over = handed_over_;
          apply_file(item);
          // A download is done when it is back.
          if (counted && handed_over_ == handed_over) one_file_brought();
        } else if (!item.path.empty()) {
          server_folders_.push_back(item);
        }
        batch_.flush_when_due();
      }
    }
    finish_all_downloads();
    if (state_.session_generation->load() == generation_) {
      for (const std::string& folder_id : refused_folder_moves_settled_) forget_refused_moves_of(folder_id);
      take_folders_followed_at_start();
      bring_queued_files_along();
    }
    if (state_.session_generation->load() == generation_) note_folders_moved_away();
    // A folder with items comes with them; an empty one is made on its own.
    for (const store::LocalItemState& folder : server_folders_) {
      if (!folders_with_items_.contains(folder.path)) apply_empty_folder(folder);
    }
    if (state_.session_generation->load() == generation_) add_folders_left_behind();
    if (state_.session_generation->load() == generation_) bring_queued_files_into_renamed_empty_folders();
    remove_deleted_folders();
    if (state_.session_generation->load() == generation_) take_away_left_behind();
    if (state_.session_generation->load() == generation_) send_up_files_left_here();
  }

  static bool is_file(const store::LocalItemState& item) {
    return !item.deleted && !item.path.empty() && !is_folder_revision(item.revision_id);
  }
  // The manifest records the item's revision at its path: nothing to bring.
  static bool in_step(const SyncManifest& manifest, const store::LocalItemState& item) {
    const auto found = manifest.entries.find(item.path);
    return found != manifest.entries.end() && found->second.revision_id == item.revision_id;
  }
  bool in_step(const store::LocalItemState& item) const { return in_step(*state_.manifest->lock(), item); }

  // The files whose revision is not here yet (to download, or to move to
  // where the server has them now), counted before the pass starts and told
  // one less as each is done, so the user sees how many are left. A chunk
  // of items at a time, the manifest looked at after the engine is let go.
  void count_files_to_bring() {
    if (!tell_files_left_) return;
    ItemChunks chunks(engine_);
    for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
      const auto manifest = state_.manifest->lock();
      for (const store::LocalItemState& item : chunk) {
        if (is_file(item) && !in_step(*manifest, item)) ++files_left_;
      }
    }
    if (files_left_ > 0) tell_files_left_(files_left_);
  }
  void one_file_brought() {
    if (files_left_ == 0) return;
    --files_left_;
    tell_files_left_(files_left_);
  }

  // A file that came down: a new one, or a newer revision of one that was
  // here. Not a notification: the live channel tells of what colleagues do.
  void record_download(const std::string& key, bool replaced) {
    const std::optional<std::shared_ptr<AppHandle>> handle = state_.app_handle_slot->get();
    if (!handle) return;
    record_activity(**handle, state_, replaced ? ActivityKind::kUpdatedRemote : ActivityKind::kUploadedRemote,
                    file_name_of(key), /*is_mine=*/false, std::nullopt);
  }

  // A failure of one path: logged every pass, shown once until a write of
  // the path succeeds.
  void report(const std::string& key) {
    if (!state_.reported_download_failures->lock()->insert(key).second) return;
    record_sync_activity(state_, ActivityKind::kSyncError, key);
  }
  void report(std::string_view what, const std::string& key, const base::Error& error) {
    QZ_LOG_WARN(kApplyLogTarget, "{} failed for {}: {}", what, key, base::format_error_chain(error));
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
    // In step already; or gone from the folder though the manifest says it
    // was put there at this very revision: the user deleted or moved it,
    // and that change is on its way to the server (queued, or still with
    // the watcher). Downloading it again would undo it. Gone with no such
    // change, it is missing here, and comes down again.
    if (entry && entry->revision_id == item.revision_id) {
      if (*found || gone_on_purpose(item)) return;
      QZ_LOG_INFO(kApplyLogTarget, "{} is gone here with no change of it on its way; it comes down again", key);
    }
    // Gone with an older revision recorded: its newer one comes down once
    // the server has answered the user's delete or move.
    if (entry && !*found && user_change_on_its_way(item)) {
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: its newer revision waits for the user's change of it", key);
      return;
    }

    auto target = mirror_target(files_, root_, key);
    if (!target) return report("write", key, target.error());
    // The file here is another item's, which moved away on the server (a
    // colleague moved it, then moved this item onto the freed name): it
    // follows its own item first, and this item takes the empty place.
    if (*found && entry && entry->revision_id != item.revision_id && follow_moved_away(key, *entry)) {
      found = files_.link_info(*checked);
      if (!found) return report("write", key, found.error());
    }
    // The manifest knows this very revision under another path: the item
    // moved (on the server, or here with the move since accepted).
    const std::optional<std::pair<std::string, ManifestEntry>> before = earlier_place(item);
    // The folder it goes in stands here as one of the user's that this
    // client never had there, a move of the user's onto that name on its
    // way (the user's folder renamed onto the name just as a colleague's
    // folder took it on the server): the two folders are kept apart. Put in
    // the user's folder now, the file would be taken for the user's, and go
    // with whatever the user's move makes of the server's folder there. It
    // waits at its earlier place until the server has answered that move.
    if (!*found && !entry && in_users_own_folder(key)) {
      if (before) kept_for_user_changes_.insert(before->first);
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: the folder here is the user's, moved onto its name; the item waits", key);
      return;
    }
    // Its bytes still at the old path: a colleague's move arrives as a
    // rename here. Gone from there too: the user took it away, and that
    // change is on its way. Edited there: the server's revision comes down
    // here, and the edit stays where it is.
    if (!*found && before && move_here(item, before->first, before->second, *target)) return;
    // Edited there, and the edit waits in the queue as the item's next
    // revision: the edited file follows the item, and the edit goes up where
    // the server has it. Left behind, the edit would go up a second time as
    // a new file, and the server's older bytes would stand here under the
    // record of the edit once it is taken.
    if (!*found && before && item_upload_waits(item.item_id) &&
        move_edit_here(item, before->first, before->second, *target)) {
      return;
    }
    // Another file stands at its old path while the watcher still holds
    // changes of the user's: the item's own file may have been renamed or
    // moved here just as the colleague moved it, and a file put at its old
    // name. Its revision waits for those changes, which find the item by
    // its old path; brought down now, it would stand beside the renamed
    // file, which would then go up again as a new one.
    if (!*found && before && local_changes_waiting_ && local_changes_waiting_()) {
      state_.gone_before_server_moves->lock()->insert_or_assign(before->first, before->second.revision_id);
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: its move waits for the user's changes at {}", key, before->first);
      return;
    }
    // A new file of a folder the user moved or deleted here, that change on
    // its way: made again for the file, the folder would stand here as new
    // while the move takes the server's folder, file and all, elsewhere.
    // The file comes down where the user's change takes the folder.
    if (!*found && !entry && !before && synced_folder_gone_above(key) && user_change_on_its_way(item)) {
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: waits for the user's change of a folder above it", key);
      return;
    }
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
      file->reset();
      if (before && entry && same_hash(digest->sha256, entry->sha256) &&
          replace_left_behind(item, *before, *target, **found)) {
        return;
      }
      if (before && same_hash(digest->sha256, before->second.sha256)) {
        // Moved here by the user, and the server took the move: the same
        // bytes under the new name.
        batch_.forget(before->first);
        conflict_followed(before->first, key);
        batch_.add_placed({item.item_id, key, item.revision_id, digest->sha256, digest->size}, false);
        return;
      }
      // The item's own file gone from its earlier place while a change of
      // the user's there is on its way (the folder it was in moved here as
      // the colleague moved the file out of it): the file went with the
      // user's change and follows the item once that change is recorded.
      // Brought down over the old file now, the item would stand here
      // twice, the carried file going up again as a new one.
      if (before && entry && same_hash(digest->sha256, entry->sha256) && gone_with_user_change(*before)) {
        state_.gone_before_server_moves->lock()->insert_or_assign(before->first, before->second.revision_id);
        kept_for_user_changes_.insert(before->first);
        left_for_later_ = true;
        QZ_LOG_DEBUG(kApplyLogTarget, "{}: its move waits for the user's change at {}", key, before->first);
        return;
      }
      if (before && entry && same_hash(digest->sha256, entry->sha256)) {
        // The unedited file of what the server held here before, whose
        // place the item's own file could not take (edited at its earlier
        // place, or gone from there): the item's revision comes down over
        // it, and an edit stays where it is. Those old bytes are not the
        // user's, and never go up as this item's next revision.
        return place_revision(item, *target, *found);
      }
      // The item's file still stands unedited at its earlier place: what is
      // here is another file, one the user moved or renamed onto the name
      // as the colleague moved the item there. Its bytes are never this
      // item's next revision; while the user's change that brought it is on
      // its way, the item waits for it.
      if (before && still_at_earlier_place(*before)) {
        if (user_move_onto(key)) {
          kept_for_user_changes_.insert(before->first);
          left_for_later_ = true;
          QZ_LOG_DEBUG(kApplyLogTarget, "{}: another file of the user's stands here; the item waits at {}", key,
                       before->first);
          return;
        }
      } else if (before && !entry && in_users_own_folder(key)) {
        // What stands here came with the user's folder, moved onto the name
        // just as a colleague's folder took it on the server: that file is
        // the user's, never this item's next revision. The item waits at its
        // earlier place until the server has answered the user's move; a
        // delete of the user's there finds it where the colleague put it.
        state_.gone_before_server_moves->lock()->insert_or_assign(before->first, before->second.revision_id);
        kept_for_user_changes_.insert(before->first);
        left_for_later_ = true;
        QZ_LOG_DEBUG(kApplyLogTarget, "{}: a file of the user's folder moved onto its name stands here; the item waits",
                     key);
        return;
      } else if (before) {
        // Moved here and edited by the user (the edit's own record may have
        // come while the file was still under its old name): the edit is a
        // new revision of this item, never a conflict with the server's
        // older bytes of it.
        state_.manifest->lock()->record(key, item.revision_id, before->second.sha256);
        batch_.forget(before->first);
        conflict_followed(before->first, key);
        if (auto queued = handle_local_change(state_, engine_, *target, key); !queued) {
          report("upload", key, queued.error());
        }
        return;
      }
      if (!entry || !same_hash(digest->sha256, entry->sha256)) {
        // Bytes the manifest does not vouch for: the server's own already
        // (a pass killed before it recorded them, an upload of ours), or
        // something of the user's to keep.
        if (digest->size == item.size_bytes) {
          auto server = engine::get_item(*engine_.lock(), item.item_id);
          if (!server) return report("download", key, server.error());
          if (server->revision_id == item.revision_id && same_hash(server->content_hash, digest->sha256)) {
            QZ_LOG_DEBUG(kApplyLogTarget, "{} already holds revision {}; recorded", key, item.revision_id);
            batch_.add_placed({item.item_id, key, item.revision_id, digest->sha256, digest->size}, false);
            return;
          }
        }
        // The user's bytes wait in the queue to go up (behind other changes,
        // or after a refusal for a passing reason): the server's answer to
        // them keeps them as the conflicted copy. Kept as a copy here too,
        // they would go up twice.
        if (upload_waits_for(item)) {
          left_for_later_ = true;
          QZ_LOG_DEBUG(kApplyLogTarget, "{}: its newer revision waits for the user's queued upload", key);
          return;
        }
        // Another file the user moved onto this name, the move still on its
        // way (in the queue, or with the watcher): no edit of this item. The
        // server's answer to the move keeps the file under a free name when
        // this one is taken; kept as a copy here too, it would stand twice.
        if (user_move_onto(key)) {
          left_for_later_ = true;
          QZ_LOG_DEBUG(kApplyLogTarget, "{}: its newer revision waits for the user's changes there", key);
          return;
        }
        if (!keep_as_conflict(item.item_id, key, item.revision_id, *target)) return;
        return place_revision(item, *target, std::nullopt);
      }
    }
    place_revision(item, *target, *found);
  }

  // Where the manifest records `item`'s revision under a path other than
  // the item's own: the path it had before a move. Revision ids name one
  // item's content, so an entry of the same revision elsewhere can only be
  // this item's. The manifest is looked through once per pass, at the
  // first item that needs it.
  std::optional<std::pair<std::string, ManifestEntry>> earlier_place(const store::LocalItemState& item) {
    if (!keys_by_revision_) {
      keys_by_revision_.emplace();
      const auto manifest = state_.manifest->lock();
      for (const auto& [path, entry] : manifest->entries) keys_by_revision_->emplace(entry.revision_id, path);
    }
    const auto found = keys_by_revision_->find(item.revision_id);
    if (found == keys_by_revision_->end() || found->second == item.path) return std::nullopt;
    const std::optional<ManifestEntry> entry = manifest_entry(found->second);
    if (!entry || entry->revision_id != item.revision_id) return std::nullopt;
    return std::pair(found->second, *entry);
  }

  // The file at `target` holds what the manifest recorded there for another
  // revision (an item the server deleted, or another revision of this one),
  // unedited, while the item's file still waits at its earlier place
  // `before` with the bytes recorded there: a colleague deleted or moved
  // away what stood here and moved the item onto the name. The item's file
  // is renamed over the old one, as a move of the colleague's arrives; true
  // when that was done. The old file gives way only while it is as `seen`.
  bool replace_left_behind(const store::LocalItemState& item, const std::pair<std::string, ManifestEntry>& before,
                           const fs::path& target, const base::FileInfo& seen) {
    auto source = checked_local_path_for_key(root_, before.first);
    if (!source) return false;
    auto there = files_.link_info(*source);
    if (!there || !*there || (**there).type != base::FileType::kRegular) return false;
    batch_.hide(target);
    auto now = files_.link_info(target);
    if (!now || !unchanged(seen, *now)) return false;
    return move_here(item, before.first, before.second, target);
  }

  // The live item, other than the one at `key`, whose revision the
  // manifest recorded at `key`, if it stands elsewhere now: its file at
  // `key` is moved after it (move_here). True when that was done. The item
  // map is looked through once per pass, at the first path that needs it.
  bool follow_moved_away(const std::string& key, const ManifestEntry& recorded) {
    if (!items_by_revision_) {
      items_by_revision_.emplace();
      auto held = engine_.lock();
      for (const auto& [id, other] : held->state().items) {
        if (!other.deleted && !other.path.empty()) items_by_revision_->emplace(other.revision_id, other);
      }
    }
    const auto found = items_by_revision_->find(recorded.revision_id);
    if (found == items_by_revision_->end() || found->second.path == key) return false;
    const store::LocalItemState& moved = found->second;
    auto there = mirror_target(files_, root_, moved.path);
    if (!there) return false;
    auto taken = files_.link_info(*there);
    if (!taken || *taken) return false;
    return move_here(moved, key, recorded, *there);
  }

  // The file of `item` gone from its old path `from` here too, as the
  // server moved the item: the entry follows the item, so that it still
  // says the user took this revision away; and the record of the user's
  // delete or rename of `from`, on its way, finds the item by it. A later
  // pass sees whether a change of the user's took it. The note is saved
  // too: should the run end before that record comes, the next start's
  // look finds by it that the file left from `from` (with a folder the user
  // moved, say), never from the item's path, where it never was here.
  void taken_away_before_move(const store::LocalItemState& item, const std::string& from,
                              const ManifestEntry& recorded) {
    state_.manifest->lock()->record(item.path, recorded.revision_id, recorded.sha256);
    state_.gone_before_server_moves->lock()->insert_or_assign(from, recorded.revision_id);
    if (auto saved = save_gone_before_server_moves(state_); !saved) {
      QZ_LOG_WARN(kApplyLogTarget, "failed to save the files gone before the server's moves: {}",
                  base::format_error_chain(saved.error()));
    }
    batch_.forget(from);
    left_for_later_ = true;
  }

  // The item's file still at its old path `from` with the bytes the
  // manifest recorded there is renamed to `target`, hidden from the
  // watcher, with its manifest entry; folders left empty by it go, unless
  // the server still has them. True when that was done, or when nothing is
  // at `from` any more (nothing to do); false when something else is there
  // (an edit, which stays), so the item is to be downloaded.
  bool move_here(const store::LocalItemState& item, const std::string& from, const ManifestEntry& recorded,
                 const fs::path& target) {
    auto source = checked_local_path_for_key(root_, from);
    if (!source) return false;
    auto seen = files_.link_info(*source);
    if (!seen) return false;
    if (!*seen) {
      taken_away_before_move(item, from, recorded);
      return true;
    }
    if ((**seen).type != base::FileType::kRegular) return false;
    auto file = open_local_file(files_, *source);
    if (!file || !*file) return false;
    auto digest = digest_local_file(**file, *source);
    file->reset();
    if (!digest || !same_hash(digest->sha256, recorded.sha256)) return false;
    const std::optional<base::FileInfo> moved = rename_unchanged(item.path, from, *source, **seen, target);
    if (!moved) {
      // Renamed or deleted by the user just as it was to follow the item;
      // changed there, it stays for the record of that change. The old
      // name was hidden from the watcher by then, which may have dropped
      // the change (a rename then reads as a new file): the next cycle
      // looks for what became of the file as it was seen there.
      if (auto now = files_.link_info(*source); now && !*now) {
        taken_away_before_move(item, from, recorded);
        remember_as_left(from, **seen);
        return true;
      }
      return keep_for_user_change(from);
    }
    QZ_LOG_INFO(kApplyLogTarget, "moved {} to {}: moved on the server", from, item.path);
    followed(from, item.path);
    remember_as_left(item.path, *moved);
    batch_.forget(from);
    batch_.add_placed({item.item_id, item.path, item.revision_id, digest->sha256, digest->size}, true);
    remove_emptied_folders(source->parent_path());
    return true;
  }

  // The file at `from` changed as the pass renamed it to follow its item:
  // the user is at work on it, and the record of that change, on its way,
  // finds the file by its entry, which stays; a later pass looks again.
  // Dropped, the entry would leave the file unknown, to go up a second time
  // as a new file. True: done for this pass.
  bool keep_for_user_change(const std::string& from) {
    kept_for_user_changes_.insert(from);
    left_for_later_ = true;
    return true;
  }

  // The item's file still at its old path `from`, edited since the manifest
  // recorded it there, is renamed to `target`, hidden from the watcher. The
  // entry follows it unchanged: the revision the edit was made over, whose
  // bytes these are not, until the queued upload of the edit is taken. True
  // when that was done (or reported as failed).
  bool move_edit_here(const store::LocalItemState& item, const std::string& from, const ManifestEntry& recorded,
                      const fs::path& target) {
    auto source = checked_local_path_for_key(root_, from);
    if (!source) return false;
    auto seen = files_.link_info(*source);
    if (!seen || !*seen || (**seen).type != base::FileType::kRegular) return false;
    const std::optional<base::FileInfo> moved = rename_unchanged(item.path, from, *source, **seen, target);
    if (!moved) {
      // Renamed or deleted by the user just as it was to follow the item,
      // its old name hidden from the watcher already: as in move_here, the
      // next cycle looks for what became of the file as it was seen there.
      if (auto now = files_.link_info(*source); now && !*now) {
        taken_away_before_move(item, from, recorded);
        remember_as_left(from, **seen);
      }
      return true;
    }
    QZ_LOG_INFO(kApplyLogTarget, "moved {} to {}: moved on the server; its edit goes up there", from, item.path);
    followed(from, item.path);
    remember_as_left(item.path, *moved);
    state_.manifest->lock()->record(item.path, recorded.revision_id, recorded.sha256);
    batch_.forget(from);
    remove_emptied_folders(source->parent_path());
    return true;
  }

  // A file followed its item from `from` to `to`: when its folder is
  // another, one the pass made for it (or for a download into it before, a
  // colleague's new version of another file of the folder), that folder
  // moved on the server. Into a folder that was here before, the file left
  // its folder alone.
  void followed(const std::string& from, const std::string& to) {
    const std::string_view old_folder = parent_key(from);
    const std::string_view new_folder = parent_key(to);
    if (old_folder != new_folder && !old_folder.empty() && !new_folder.empty() &&
        (folders_made_.contains(new_folder) || folders_made_for_downloads_.contains(new_folder))) {
      folders_followed_[std::string(old_folder)].insert(std::string(new_folder));
    }
  }

  // What the start-up look followed before this pass (files it took to
  // where a colleague moved their folder), as if this pass had.
  void take_folders_followed_at_start() {
    std::map<std::string, std::set<std::string>> taken = std::exchange(*state_.folders_followed_at_start->lock(), {});
    for (auto& [from, places] : taken) folders_followed_[from].merge(places);
  }

  // Files the user made in a folder whose files the pass followed to where
  // the server has them now, or moved into it, while their uploads or
  // moves wait in the queue: the server puts each in the folder where it is
  // now, and so the file follows it here too. Left behind, it would go up a
  // second time as a new file, in the old folder made again.
  void bring_queued_files_along() {
    if (folders_followed_.empty()) return;
    std::vector<BroughtAlong> moves;
    for (const QueuedPlace& place : queued_places()) {
      for (const auto& [from, places] : folders_followed_) {
        if (places.contains(place.folder)) {
          moves.push_back({from + "/" + place.name, place.folder + "/" + place.name, place.new_file, place.sha256});
        }
      }
    }
    bring_along(moves);
  }

  // Where a queued upload of a new file or a queued move puts something:
  // the path the server has for the folder now (a live one) and the name.
  struct QueuedPlace {
    std::string folder;
    std::string name;
    bool new_file = false;  // an upload of a new file, not a move
    std::string sha256;     // the upload's content; empty for a move
  };
  // A file to bring from `from` to `to`, where its queued change puts it.
  struct BroughtAlong {
    std::string from;
    std::string to;
    bool new_file = false;  // its change is the upload of a new file
    std::string sha256;     // that upload's content
  };

  // The places of the queue's uploads of new files and moves, in its order.
  std::vector<QueuedPlace> queued_places() const {
    std::vector<QueuedPlace> places;
    auto held = engine_.lock();
    const auto& items = held->state().items;
    for (const store::PendingMutationRecord& record : held->state().pending_mutations) {
      std::optional<QueuedPlace> place = queued_new_place(record.mutation);
      if (!place) continue;
      const auto parent = items.find(place->folder);
      if (parent == items.end() || parent->second.deleted || parent->second.path.empty()) continue;
      place->folder = parent->second.path;
      places.push_back(std::move(*place));
    }
    return places;
  }

  // Files the user made (or moved) into a folder that a colleague renamed
  // while it was empty, their uploads (or moves) waiting in the queue: the
  // server puts each in that folder where it is now, which this pass made
  // here as an empty folder of the server's, and so the file goes there
  // too; the folder left behind then goes once empty. Left there, the file
  // would go up a second time, in the old folder made again. A name found
  // in more than one folder left behind tells no one place, and stays.
  void bring_queued_files_into_renamed_empty_folders() {
    if (empty_folders_made_.empty() || folders_left_behind_.empty()) return;
    std::vector<BroughtAlong> moves;
    for (const QueuedPlace& place : queued_places()) {
      if (!empty_folders_made_.contains(place.folder)) continue;
      std::vector<std::string> found;
      for (const std::string& left : folders_left_behind_) {
        const std::string from = left + "/" + place.name;
        auto source = checked_local_path_for_key(root_, from);
        if (!source) continue;
        auto seen = files_.link_info(*source);
        if (seen && *seen && (**seen).type == base::FileType::kRegular) found.push_back(from);
      }
      if (found.size() == 1) {
        moves.push_back({found.front(), place.folder + "/" + place.name, place.new_file, place.sha256});
      }
    }
    bring_along(moves);
  }

  // Renames each file `from` to `to` where nothing is at `to` and the file
  // stays unchanged as it goes, and takes away the folders that leaves
  // empty where the server has none. A new file whose name the server's
  // file holds there (a colleague's file of that name came into the folder
  // before it moved) goes under the conflicted copy's name beside it: the
  // server keeps the upload as a copy, which its settling finds here
  // already. Left behind, the file would go up again as a new one, in the
  // old folder made again, beside the copy. A file under that copy's name
  // already (the folder moved on again before the upload's answer came)
  // goes along the same way.
  void bring_along(const std::vector<BroughtAlong>& moves) {
    for (const BroughtAlong& move : moves) {
      std::string from = move.from;
      auto source = checked_local_path_for_key(root_, from);
      if (!source) continue;
      auto target = mirror_target(files_, root_, move.to);
      if (!target) continue;
      auto seen = files_.link_info(*source);
      if (seen && !*seen && move.new_file) {
        if (std::optional<fs::path> copy = conflict_copy_held_already(state_, root_, *source, move.sha256)) {
          from = relative_key(root_, *copy).value_or(from);
          *source = std::move(*copy);
          seen = files_.link_info(*source);
        }
      }
      auto taken = files_.link_info(*target);
      if (!seen || !*seen || (**seen).type != base::FileType::kRegular || !taken) continue;
      std::string key = move.to;
      if (*taken) {
        if (!move.new_file || !live_item_at_path(engine_, move.to)) continue;
        std::optional<std::pair<std::string, fs::path>> copy = copy_place(move.to, *target);
        if (!copy) continue;
        std::tie(key, *target) = std::move(*copy);
      }
      const std::optional<base::FileInfo> moved = rename_unchanged(key, from, *source, **seen, *target);
      if (!moved) {
        // Renamed or deleted by the user just then, its old name hidden
        // from the watcher already: the next cycle looks for what became
        // of the file as it was seen there.
        if (auto now = files_.link_info(*source); now && !*now) remember_as_left(from, **seen);
        continue;
      }
      if (key == move.to) {
        QZ_LOG_INFO(kApplyLogTarget, "moved {} to {}: its folder moved on the server; it goes up there", from, key);
      } else {
        QZ_LOG_INFO(kApplyLogTarget,
                    "moved {} to {}: its folder moved on the server, where a file holds its name; it goes up there "
                    "as the conflicted copy",
                    from, key);
      }
      remember_as_left(key, *moved);
      remove_emptied_folders(source->parent_path());
    }
  }

  // The key and place of the conflicted copy of the file at `key` (at
  // `target`), named as the settling of an upload kept as a copy names it:
  // a name free here and among the server's items.
  std::optional<std::pair<std::string, fs::path>> copy_place(const std::string& key, const fs::path& target) {
    const fs::path copy = local_conflict_copy_path(state_, target, [&](const fs::path& candidate) {
      const std::optional<std::string> there = relative_key(root_, candidate);
      return !there || live_item_at_path(engine_, *there);
    });
    const std::string_view folder = parent_key(key);
    std::string copy_key = folder.empty() ? copy.filename().string()
                                          : fmt::format("{}/{}", folder, copy.filename().string());
    auto place = mirror_target(files_, root_, copy_key);
    if (!place) return std::nullopt;
    return std::pair(std::move(copy_key), std::move(*place));
  }

  // Where a queued change puts something: the folder item and the name of
  // a new file's upload, or of a move (only a file found there follows).
  static std::optional<QueuedPlace> queued_new_place(const store::PendingMutation& mutation) {
    if (const auto* upload = std::get_if<store::QueuedUpload>(&mutation); upload != nullptr && !upload->upload.item_id) {
      return QueuedPlace{upload->upload.parent_item_id, upload->upload.name, true, store::queued_content_sha256(*upload)};
    }
    if (const auto* move = std::get_if<store::MoveRequest>(&mutation)) {
      return QueuedPlace{move->new_parent_item_id, move->new_name, false, ""};
    }
    return std::nullopt;
  }

  // Folders whose files the pass followed to where a colleague moved the
  // folder, still here at their old path because they hold files the state
  // does not know yet (the user's changes on their way from the watcher):
  // noted in the state, so that such a file goes where the folder is now
  // rather than up into the old folder made again. A folder the server
  // deleted (it, or a folder above it) did not move: its files were moved
  // out of it one by one before, and what the user adds there is kept there.
  // Files of one folder that went to different folders tell no one place of
  // it (a colleague moved some out on their own): such a folder is not noted.
  // A folder the server has at the old path again (made anew there for a
  // file the user added, or by a colleague) moved nowhere: its note goes,
  // so that when that folder is deleted later, what the user keeps in it
  // stays where the user has it instead of going where the old move took
  // the folder.
  void note_folders_moved_away() {
    {
      auto notes = state_.folders_moved_away->lock();
      for (const store::LocalItemState& folder : server_folders_) notes->erase(folder.path);
    }
    for (const auto& [from, places] : folders_followed_) {
      if (places.size() != 1 || deleted_here_or_above(from)) continue;
      const std::string& to = *places.begin();
      auto source = checked_local_path_for_key(root_, from);
      if (!source) continue;
      auto seen = files_.link_info(*source);
      if (!seen || !*seen || (**seen).type != base::FileType::kFolder) continue;
      std::string folder_id;
      {
        auto held = engine_.lock();
        if (first_live_item_at_path(*held, from) != nullptr) continue;
        const store::LocalItemState* folder = first_live_item_at_path(*held, to);
        if (folder == nullptr || folder->item_id.empty() || !is_folder_revision(folder->revision_id)) continue;
        folder_id = folder->item_id;
      }
      QZ_LOG_DEBUG(kApplyLogTarget, "{} stays with files not synced yet; they go where it moved, {}", from, to);
      state_.folders_moved_away->lock()->insert_or_assign(from, std::move(folder_id));
    }
  }

  // Whether the pass met the tombstone of the folder `key` or of a folder
  // above it.
  bool deleted_here_or_above(std::string_view key) const {
    return std::any_of(deleted_folders_.begin(), deleted_folders_.end(),
                       [&](const std::string& folder) { return key_at_or_below(key, folder); });
  }

  // Renames the file at `source` (the key `from`), still as `seen`, to
  // `target` of the key `key`, both hidden from the watcher: the file as it
  // was renamed (a rename keeps its inode, size and write time), or none
  // when it could not be done, which is reported.
  std::optional<base::FileInfo> rename_unchanged(const std::string& key, const std::string& from,
                                                 const fs::path& source, const base::FileInfo& seen,
                                                 const fs::path& target) {
    const auto folder_there = files_.link_info(target.parent_path());
    if (auto made = make_parent_folders(files_, root_, target); !made) {
      report("write", key, made.error());
      return std::nullopt;
    }
    if (folder_there && !*folder_there) folders_made_.emplace(parent_key(key));
    batch_.hide(source);
    batch_.hide(target);
    auto now = files_.link_info(source);
    base::Status moved = now && unchanged(seen, *now) ? files_.rename(source, target)
                                                     : base::Status(base::fail(from + " changed while it was checked"));
    if (!moved) {
      report("move", key, moved.error());
      return std::nullopt;
    }
    conflict_followed(from, key);
    return **now;
  }

  // The file at `from` stands at `key` now: a pending conflict of it, or of
  // it as a conflicted copy, is shown there.
  void conflict_followed(const std::string& from, const std::string& key) {
    if (follow_conflict_move(*state_.conflicts->lock(), from, key)) batch_.conflicts_changed();
  }

  // `folder` and the folders above it, while they are empty and the server
  // has no live folder at their path; hidden from the watcher, as the
  // pass's other writes: the folder may be one the user has just moved the
  // server's folder into, and told as a removal, it would go up as a delete
  // of that folder.
  void remove_emptied_folders(const fs::path& folder) {
    app::remove_emptied_folders(
        files_, root_, folder, [&](const std::string& key) { return live_item_at_path(engine_, key); },
        [&](const fs::path& emptied) { batch_.hide(emptied); });
  }

  // Manifest entries at paths where the server has nothing any more, in a
  // space it still has: the item moved or went while its file stayed here
  // (a move the pass could not follow as a rename, its revision having
  // changed too). A file with the recorded bytes is the server's old copy
  // and goes, else the next discovery would upload it as new; an edited
  // one stays, to go up as a new file; the entry goes either way. Folders
  // left empty go when the server has nothing at their path.
  void take_away_left_behind() {
    if (state_.manifest->lock()->entries.empty()) return;
    const std::vector<std::string> left_behind = keys_left_behind();
    for (const std::string& key : left_behind) {
      if (kept_for_user_changes_.contains(key)) continue;
      const std::optional<ManifestEntry> entry = manifest_entry(key);
      if (!entry) continue;
      auto path = checked_local_path_for_key(root_, key);
      if (!path) {
        batch_.forget(key);
        continue;
      }
      auto seen = files_.link_info(*path);
      if (!seen) {
        batch_.forget(key);
        continue;
      }
      if (!*seen) {
        batch_.forget(key);
        // Gone here too (the user deleted or moved it away): the folder it
        // was in may be left empty at a path where the server has nothing
        // any more, as when a colleague moved that folder on while the user
        // took its last file. Nothing else here would ever take it away.
        remove_emptied_folders(path->parent_path());
        continue;
      }
      if ((**seen).type != base::FileType::kRegular) {
        batch_.forget(key);
        continue;
      }
      auto file = open_local_file(files_, *path);
      if (!file || !*file) {
        batch_.forget(key);
        continue;
      }
      auto digest = digest_local_file(**file, *path);
      file->reset();
      if (!digest || !same_hash(digest->sha256, entry->sha256)) {
        // Edited here while the watcher still holds changes of the user's:
        // the file may be the item's own, renamed away and back while the
        // server took the first rename. Its entry stays for those changes,
        // which bring the item back to this path; without it the edit would
        // meet the item there as a stranger's file and be put aside as a
        // conflicted copy, the server's older bytes taking its place.
        if (local_changes_waiting_ && local_changes_waiting_()) {
          left_for_later_ = true;
          QZ_LOG_DEBUG(kApplyLogTarget, "{}: gone from the server but edited here; waits for the user's changes", key);
          continue;
        }
        batch_.forget(key);
        QZ_LOG_INFO(kApplyLogTarget, "keeping {}: gone from the server but edited here; it goes up as a new file", key);
        continue;
      }
      batch_.forget(key);
      batch_.hide(*path);
      auto now = files_.link_info(*path);
      if (!now || !unchanged(*seen, *now) || !files_.remove(*path)) continue;
      QZ_LOG_INFO(kApplyLogTarget, "removed {}: the server has it elsewhere or no more", key);
      remove_emptied_folders(path->parent_path());
    }
    batch_.flush();
  }

  // The keys of take_away_left_behind, in key order: the files' entries (a
  // folder's has no hash; a key without "/" is a space's) whose path holds
  // no live item while the space at their top still is the server's. The
  // manifest's keys are looked at a share at a time (by their hash), packed
  // back to back, and the engine's paths after the manifest is let go: a
  // large manifest is never copied whole when hardly any of it is left
  // behind.
  std::vector<std::string> keys_left_behind() const {
    constexpr size_t kShares = 16;
    std::vector<std::string> left_behind;
    std::string keys;
    std::vector<size_t> ends;
    for (size_t share = 0; share < kShares; ++share) {
      keys.clear();
      ends.clear();
      state_.manifest->lock()->entries.for_each(
          [&](std::string_view key, std::string_view, const ManifestHash& sha256, const std::optional<LocalStamp>&) {
            const bool has_hash = sha256.digest() != nullptr || !sha256.other_text().empty();
            if (has_hash && key.find('/') != std::string_view::npos &&
                std::hash<std::string_view>{}(key) % kShares == share) {
              keys.append(key);
              ends.push_back(keys.size());
            }
            return true;
          });
      auto held = engine_.lock();
      size_t begin = 0;
      for (const size_t end : ends) {
        const std::string_view key(keys.data() + begin, end - begin);
        begin = end;
        if (first_live_item_at_path(*held, key) == nullptr &&
            first_live_item_at_path(*held, key.substr(0, key.find('/'))) != nullptr) {
          left_behind.emplace_back(key);
        }
      }
    }
    std::sort(left_behind.begin(), left_behind.end());
    return left_behind;
  }

  // Moves the local file aside, under its conflicted-copy name, before the
  // server's version takes its place; false when it could not be moved, so
  // nothing may replace it. Renamed rather than copied: a program that still
  // writes to the file writes on into the copy, and nothing of it is lost.
  // The file's own name is hidden from the watcher, which so reports the
  // copy as a new file, to go up as one. The file is at `target`, or at
  // `source` when the server's version has taken its place already.
  bool keep_as_conflict(const std::string& item_id, const std::string& key, const std::string& revision_id,
                        const fs::path& target, const std::optional<fs::path>& source = std::nullopt) {
    const fs::path copy = local_conflict_copy_path(state_, target);
    const fs::path& from = source.value_or(target);
    QZ_LOG_DEBUG(kConflictTarget, "conflict: saving local '{}' \xE2\x86\x92 '{}'", from.string(), copy.string());
    batch_.hide(target);
    if (base::Status moved = files_.rename(from, copy); !moved) {
      const base::Error failure("failed to write conflict copy to " + copy.string(), moved.error());
      QZ_LOG_WARN(kApplyLogTarget, "conflict check failed for {}: {}", key, base::format_error_chain(failure));
      report(key);
      return false;
    }
    // The copy is there either way; a crash before the folder is synced
    // could only undo the rename, never lose the bytes.
    if (base::Status synced = files_.sync_folder(copy.parent_path()); !synced) {
      QZ_LOG_WARN(kApplyLogTarget, "conflicted copy {}: {}", copy.string(), base::format_error_chain(synced.error()));
    }
    batch_.conflicts_changed();
    batch_.forget(key);
    record_kept_conflict(state_, item_id, key, revision_id, copy);
    return true;
  }

  // Hands the download of the item's revision to the lanes; it is renamed
  // over `target` once it is back, if `target` is still as `seen` then.
  void place_revision(const store::LocalItemState& item, const fs::path& target,
                      const std::optional<base::FileInfo>& seen) {
    const std::string& key = item.path;
    const auto folder_there = files_.link_info(target.parent_path());
    if (auto made = make_parent_folders(files_, root_, target); !made) return report("write", key, made.error());
    if (folder_there && !*folder_there) folders_made_for_downloads_.emplace(parent_key(key));
    if (!downloads_) {
      // The limit the user sets while the pass runs applies to the next
      // piece; the pass's own stands when none is set.
      DownloadPacing pacing{.throttle = state_.download_throttle,
                            .limit_bps = [limits = state_.bandwidth_limits, own = download_limit_] {
                              const uint64_t set = limits->get().download_bps;
                              return set != 0 ? set : own;
                            }};
      downloads_.emplace(engine_, files_, state_.transfers, std::move(pacing),
                         download_limit_ > 0 ? 1 : kMirrorDownloadLanes, session_stop_token(state_, generation_));
    }
    if (downloads_->full()) finish_downloads(downloads_->wait_finished());
    ++handed_over_;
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
    one_file_brought();
    if (!finished.file) return report("download", key, finished.file.error());
    const DownloadedFile& downloaded = *finished.file;
    take_download_mark(files_, downloaded);
    batch_.hide(download.target);
    auto now = files_.link_info(download.target);
    base::Status placed = now ? base::Status() : base::Status(std::unexpected(now.error()));
    // The user moved or deleted the file while its new revision downloaded
    // (or does so now: the file it replaces must still be there as it is
    // put in place): that change goes up, and the revision comes down where
    // it takes the file (or wins over the delete) in a later pass. Put here,
    // it would stand as a second file while the move carries it on the
    // server, and the user's older bytes would go up over it.
    const auto went_away = [&] {
      QZ_LOG_DEBUG(kApplyLogTarget, "not placed: {} went away while its new revision downloaded", key);
      base::ignore_result(files_.remove(downloaded.temp));
      left_for_later_ = true;
    };
    if (placed && download.seen && !*now) return went_away();
    // The file seen before the download, still there as it was.
    const bool seen_there = placed && download.seen && unchanged(download.seen, *now);
    if (placed && !unchanged(download.seen, *now) && *now) {
      // Written while the revision downloaded: the user's bytes now, which
      // stay beside the server's version unless they are its very bytes.
      if (settle_changed_target(download, downloaded, **now) != ChangedTarget::kKept) {
        base::ignore_result(files_.remove(downloaded.temp));
        return;
      }
    }
    // How the download is left at its target, taken before it goes there:
    // the user may replace or write it the moment it lands, and the watcher
    // passes over that, the target being hidden.
    const auto left = files_.link_info(downloaded.temp);
    if (seen_there) {
      placed = swap_in(download, downloaded, **now);
      if (!placed && placed.error().system_code() == ENOENT) return went_away();
    } else if (placed) {
      std::optional<base::Status> free = place_at_free_name(download, downloaded);
      if (!free) {
        base::ignore_result(files_.remove(downloaded.temp));
        return;
      }
      placed = std::move(*free);
    }
    if (!placed) {
      // The write's failure is what the pass reports; a temporary left
      // behind is replaced by the next download to the same name.
      base::ignore_result(files_.remove(downloaded.temp));
      return report("write", key, placed.error());
    }
    if (left && *left) {
      remember_as_left(key, **left);
    } else {
      remember_as_left(key, download.target);
    }
    QZ_LOG_DEBUG(kApplyLogTarget, "downloaded: {} ({} bytes)", key, downloaded.size);
    batch_.add_placed({download.item_id, key, download.revision_id, downloaded.sha256, downloaded.size}, true);
    record_download(key, download.seen.has_value());
  }

  // Swaps the download in for the file at its target, which was as
  // `looked` just now, and looks at what came out: that file goes; another
  // (the user saved over it between the look and the swap, the target
  // hidden from the watcher) is kept as a conflicted copy. ENOENT when
  // nothing is at the target any more. Where names cannot be swapped, the
  // look and a rename over the file.
  base::Status swap_in(const MirrorDownload& download, const DownloadedFile& downloaded, const base::FileInfo& looked) {
    const fs::path target(download.target);
    base::Status swapped = files_.exchange(downloaded.temp, target);
    if (!swapped && swapped.error().system_code() == EINVAL) return files_.replace(downloaded.temp, target);
    if (!swapped) return swapped;
    auto out = files_.link_info(downloaded.temp);
    if (out && *out && (!unchanged(looked, **out) || (*out)->inode != looked.inode)) {
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: saved over as its new revision was put in place", download.key);
      // One that cannot be moved to the copy's name is reported, and stays
      // under the download's temporary name rather than being removed.
      keep_as_conflict(download.item_id, download.key, download.revision_id, target, downloaded.temp);
      return {};
    }
    base::ignore_result(files_.remove(downloaded.temp));
    return {};
  }

  // Renames the download to its target, where nothing is now: never over a
  // file the user makes there between the look and the rename (the target
  // is hidden from the watcher, which would not tell of it). Such a file is
  // kept as a conflicted copy, as one found changed is, and the download
  // takes its place. None when the download is not to be placed: the file
  // there was settled so (reported, or found to hold the download's bytes),
  // or a later pass is left to look again.
  std::optional<base::Status> place_at_free_name(const MirrorDownload& download, const DownloadedFile& downloaded) {
    base::Status placed = files_.rename_no_replace(downloaded.temp, download.target);
    if (placed || placed.error().system_code() != EEXIST) return placed;
    QZ_LOG_DEBUG(kApplyLogTarget, "{}: a file came to its name as its download was put in place", download.key);
    auto found = files_.link_info(download.target);
    if (found && *found) {
      if (settle_changed_target(download, downloaded, **found) != ChangedTarget::kKept) return std::nullopt;
      placed = files_.rename_no_replace(downloaded.temp, download.target);
      if (placed || placed.error().system_code() != EEXIST) return placed;
    }
    left_for_later_ = true;
    return std::nullopt;
  }

  // The file the pass has just put at key `key`, as it was when it went
  // there: the watcher does not see that path until the batch's quiet
  // period ends, so the next cycle compares it with this for what the user
  // did meanwhile. Taken from the file before its rename, not from the
  // target after it, which may already be the user's.
  void remember_as_left(const std::string& key, const base::FileInfo& left) {
    state_.placed_by_pass->lock()->record(key, left);
  }
  // The same from a look at `target` now, when the file could not be looked
  // at before it went there.
  void remember_as_left(const std::string& key, const fs::path& target) {
    auto left = files_.link_info(target);
    if (!left || !*left) return;
    remember_as_left(key, **left);
  }

  enum class ChangedTarget : uint8_t { kKept, kAlreadyPlaced, kRefused };

  // A download's target that changed while it downloaded (`found` is what
  // is there now): kept aside as a conflicted copy, so the download may take
  // its place; recorded when it holds the downloaded bytes already; refused
  // (reported) when it cannot be read or moved, or is no regular file.
  ChangedTarget settle_changed_target(const MirrorDownload& download, const DownloadedFile& downloaded,
                                      const base::FileInfo& found) {
    const std::string& key = download.key;
    const fs::path target(download.target);
    if (found.type != base::FileType::kRegular) {
      report("write", key, base::Error(fmt::format("{} changed while the new revision downloaded", download.target)));
      return ChangedTarget::kRefused;
    }
    auto file = open_local_file(files_, target);
    if (!file || !*file) {
      report_unreadable(key, target, file ? base::Error("not a regular file") : file.error());
      return ChangedTarget::kRefused;
    }
    auto digest = digest_local_file(**file, target);
    if (!digest) {
      report_unreadable(key, target, digest.error());
      return ChangedTarget::kRefused;
    }
    if (same_hash(digest->sha256, downloaded.sha256)) {
      batch_.add_placed({download.item_id, key, download.revision_id, downloaded.sha256, downloaded.size}, false);
      return ChangedTarget::kAlreadyPlaced;
    }
    return keep_as_conflict(download.item_id, key, download.revision_id, target) ? ChangedTarget::kKept
                                                                                : ChangedTarget::kRefused;
  }

  // An empty folder of the server's: made here when it is new to this
  // client (it has no entry; one that was here and is gone was removed by
  // the user, whose delete goes up instead), and recorded once it is here,
  // so that an empty folder syncs as a file does. One whose folder is gone
  // here waits while a change of the user's is on its way
  // (user_change_on_its_way) or while that folder was here in step.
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
    // Gone here with the synced files this pass saw deleted on the server,
    // while changes of the user's are on their way: the user removed the
    // folder with them, and the deletes of the files went up before the
    // record of the folder came. Made now, the folder would stand here
    // again for that record to find, and the user's delete of it would be
    // dropped. It is made once nothing of the user's is on its way.
    if (folders_of_files_gone_.contains(key) && user_change_on_its_way(item)) {
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "folder {} waits: it went here with its files, the user's change on its way", key);
      return;
    }
    // The folder it is in is gone here while a move or delete of the user's
    // is on its way, or was here in step (the manifest records it or what
    // is in it), so that the user took it away and the watcher's word of it
    // may still be coming: made now, that folder would come back beside
    // where the user moved it. It is made once the server has answered (or
    // once the folder is back, as the files in it come back when nothing
    // of the user's took them).
    auto parent = files_.link_info(target->parent_path());
    if (parent && !*parent && (user_change_on_its_way(item) || recorded_at_or_below(parent_key(key)))) {
      left_for_later_ = true;
      QZ_LOG_DEBUG(kApplyLogTarget, "folder {} waits for the user's change of the folder it is in", key);
      return;
    }
    batch_.hide(*target);
    if (auto made = base::create_folders(files_, *target, 0777); !made) return report("write", key, made.error());
    QZ_LOG_DEBUG(kApplyLogTarget, "made folder {}", key);
    empty_folders_made_.insert(key);
    batch_.record_folder(key, item.revision_id);
  }

  static std::string_view parent_key(std::string_view key) {
    const size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
  }
  // Whether the manifest records the folder `key` or anything below it.
  // The folders it records so are gathered at the first folder that asks.
  bool recorded_at_or_below(std::string_view key) {
    if (key.empty()) return false;
    if (!recorded_folders_) {
      recorded_folders_.emplace();
      state_.manifest->lock()->entries.for_each(
          [&](std::string_view entry, std::string_view, const ManifestHash& sha256, const std::optional<LocalStamp>&) {
            const bool has_hash = sha256.digest() != nullptr || !sha256.other_text().empty();
            // Each folder goes in with the folders above it: one already in
            // has them in too.
            for (std::string_view at = has_hash ? parent_key(entry) : entry; !at.empty(); at = parent_key(at)) {
              if (!recorded_folders_->emplace(at).second) break;
            }
            return true;
          });
    }
    return recorded_folders_->contains(std::string(key));
  }

  // Whether something accounts for the item's file being gone from the
  // path where the manifest records its revision: a change of the user's on
  // its way (user_change_on_its_way; a later pass is then owed), a move or
  // delete of it or of a folder above it given up, or a folder above it
  // gone from the item map (the server took the folder's delete, and the
  // deletes of its files come with a later pull).
  bool gone_on_purpose(const store::LocalItemState& item) {
    if (user_change_on_its_way(item)) {
      left_for_later_ = true;
      return true;
    }
    auto held = engine_.lock();
    for (size_t slash = item.path.find('/'); slash != std::string::npos; slash = item.path.find('/', slash + 1)) {
      if (first_live_item_at_path(*held, std::string_view(item.path).substr(0, slash)) == nullptr) return true;
    }
    const auto& items = held->state().items;
    return std::ranges::any_of(held->state().failed_mutations, [&](const store::FailedMutationRecord& record) {
      std::string id;
      if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation)) id = move->item_id;
      if (const auto* gone = std::get_if<store::DeleteRequest>(&record.mutation)) id = gone->item_id;
      const auto found = items.find(id);
      if (found == items.end()) return false;
      const std::string_view path = found->second.path;
      return path.empty() || key_at_or_below(item.path, path);
    });
  }

  // Whether a change of the user's of the item is on its way (user_change_at).
  bool user_change_on_its_way(const store::LocalItemState& item) { return user_change_at(item.path); }

  // Whether nothing is at `before`'s path here while a change of the user's
  // there is on its way (user_change_at).
  // Whether the item's file stands at its earlier place `before` with the
  // very bytes the manifest recorded there.
  bool still_at_earlier_place(const std::pair<std::string, ManifestEntry>& before) {
    if (before.second.sha256.text().empty()) return false;
    auto source = checked_local_path_for_key(root_, before.first);
    if (!source) return false;
    auto there = files_.link_info(*source);
    if (!there || !*there || (**there).type != base::FileType::kRegular) return false;
    auto file = open_local_file(files_, *source);
    if (!file || !*file) return false;
    auto digest = digest_local_file(**file, *source);
    return digest && same_hash(digest->sha256, before.second.sha256);
  }

  bool gone_with_user_change(const std::pair<std::string, ManifestEntry>& before) {
    auto source = checked_local_path_for_key(root_, before.first);
    if (!source) return false;
    auto there = files_.link_info(*source);
    return there && !*there && user_change_at(before.first);
  }

  // Whether a delete or move of what is at `key` or of a folder above it
  // waits in the queue, or the watcher holds changes not taken yet.
  bool user_change_at(const std::string& key) {
    if (local_changes_waiting_ && local_changes_waiting_()) return true;
    return std::ranges::any_of(queued_changes().left,
                               [&](const std::string& path) { return key_at_or_below(key, path); });
  }

  // Whether a move that waits in the queue takes something to `key` or to
  // a folder above it, or the watcher holds changes not taken yet.
  bool user_move_onto(const std::string& key) {
    if (local_changes_waiting_ && local_changes_waiting_()) return true;
    return std::ranges::any_of(queued_changes().moved_to,
                               [&](const std::string& place) { return key_at_or_below(key, place); });
  }

  // The places the queue's moves and deletes touch, read once per pass.
  const QueuedChanges& queued_changes() {
    if (queued_changes_) return *queued_changes_;
    QueuedChanges& found = queued_changes_.emplace();
    auto held = engine_.lock();
    const auto& items = held->state().items;
    // The path of a known item, when it has one.
    const auto path_of = [&](const std::string& id) -> std::optional<std::string> {
      const auto item = items.find(id);
      if (item == items.end() || item->second.path.empty()) return std::nullopt;
      return item->second.path.str();
    };
    for (const store::PendingMutationRecord& record : held->state().pending_mutations) {
      if (const auto* gone = std::get_if<store::DeleteRequest>(&record.mutation)) {
        if (auto path = path_of(gone->item_id)) found.left.push_back(std::move(*path));
      } else if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation)) {
        if (auto path = path_of(move->item_id)) found.left.push_back(std::move(*path));
        if (auto parent = path_of(move->new_parent_item_id)) found.moved_to.push_back(*parent + "/" + move->new_name);
      }
    }
    return found;
  }

  // Whether a folder above `key` is gone here though it was here in step
  // (the manifest records it or what is in it). Each folder is looked at
  // once per pass.
  bool synced_folder_gone_above(const std::string& key) {
    for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1)) {
      const std::string folder = key.substr(0, slash);
      auto known = folders_looked_at_.find(folder);
      if (known == folders_looked_at_.end()) known = folders_looked_at_.emplace(folder, look_at_folder(folder)).first;
      if (known->second == FolderHere::kHere) return false;  // and so is every folder above it
      if (known->second == FolderHere::kGoneSynced) return true;
    }
    return false;
  }

  enum class FolderHere : uint8_t { kHere, kGoneSynced, kGoneNew };

  FolderHere look_at_folder(const std::string& folder) {
    auto path = checked_local_path_for_key(root_, folder);
    if (!path) return FolderHere::kHere;
    auto there = files_.link_info(*path);
    if (!there || *there) return FolderHere::kHere;
    return recorded_at_or_below(folder) ? FolderHere::kGoneSynced : FolderHere::kGoneNew;
  }

  // Whether the nearest folder above `key` that stands here (below the
  // space's own) is one this client never had in step there, nor made in
  // this pass (it or a folder below it), while a move of the user's onto
  // it may be on its way (user_move_onto).
  bool in_users_own_folder(std::string_view key) {
    const auto made_at_or_below = [](const std::set<std::string, std::less<>>& made, std::string_view folder) {
      if (made.contains(folder)) return true;
      const std::string inside = std::string(folder) + "/";
      const auto next = made.lower_bound(inside);
      return next != made.end() && next->starts_with(inside);
    };
    for (std::string_view folder = parent_key(key); folder.find('/') != std::string_view::npos;
         folder = parent_key(folder)) {
      if (made_at_or_below(folders_made_, folder) || made_at_or_below(folders_made_for_downloads_, folder)) {
        return false;
      }
      auto path = checked_local_path_for_key(root_, std::string(folder));
      if (!path) return false;
      auto there = files_.link_info(*path);
      if (!there) return false;
      if (!*there) continue;
      return (**there).type == base::FileType::kFolder && !recorded_at_or_below(folder) &&
             user_move_onto(std::string(folder));
    }
    return false;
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

  // The folders the manifest records at paths where the server has nothing
  // any more, in a space it still has: moved or deleted there while their
  // tombstone never came (a colleague's rename of an empty folder arrives
  // as the folder at its new path, made above). They go as the folders the
  // server deleted do.
  void add_folders_left_behind() {
    std::vector<std::string> recorded;
    state_.manifest->lock()->entries.for_each(
        [&](std::string_view key, std::string_view, const ManifestHash& sha256, const std::optional<LocalStamp>&) {
          const bool has_hash = sha256.digest() != nullptr || !sha256.other_text().empty();
          if (!has_hash && key.find('/') != std::string_view::npos) recorded.emplace_back(key);
          return true;
        });
    if (recorded.empty()) return;
    auto held = engine_.lock();
    for (std::string& key : recorded) {
      const std::string_view path(key);
      if (first_live_item_at_path(*held, path) == nullptr &&
          first_live_item_at_path(*held, path.substr(0, path.find('/'))) != nullptr) {
        folders_left_behind_.push_back(key);
        deleted_folders_.push_back(std::move(key));
      }
    }
  }

  // Whether an upload of a new revision of the item waits in the queue.
  bool item_upload_waits(const std::string& item_id) const {
    auto held = engine_.lock();
    return std::ranges::any_of(held->state().pending_mutations, [&](const store::PendingMutationRecord& record) {
      const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
      return upload != nullptr && upload->upload.item_id == item_id;
    });
  }

  // Whether an upload of the item, or of a new file at its path, waits in
  // the queue.
  bool upload_waits_for(const store::LocalItemState& item) const {
    auto held = engine_.lock();
    const auto& items = held->state().items;
    for (const store::PendingMutationRecord& record : held->state().pending_mutations) {
      const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
      if (upload == nullptr) continue;
      const store::UploadRequest& request = upload->upload;
      if (request.item_id) {
        if (*request.item_id == item.item_id) return true;
        continue;
      }
      const auto parent = items.find(request.parent_item_id);
      if (parent != items.end() && !parent->second.path.empty() &&
          parent->second.path + "/" + request.name == item.path) {
        return true;
      }
    }
    return false;
  }

  // Folders the server deleted go once the pass has done their files,
  // deepest first, when nothing is left in them; a folder that still holds
  // something of the user's stays, and its files go up as new ones.
  void remove_deleted_folders() {
    forget_deleted_folders_kept();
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
        QZ_LOG_INFO(kApplyLogTarget, "keeping folder {}: deleted on the server but not empty here", key);
        state_.deleted_folders_kept->lock()->insert(key);
        continue;
      }
      batch_.hide(*target);
      if (auto removed = files_.remove(*target); !removed) {
        QZ_LOG_WARN(kApplyLogTarget, "removing deleted folder {}: {}", key, base::format_error_chain(removed.error()));
        continue;
      }
      QZ_LOG_INFO(kApplyLogTarget, "removed folder {}: deleted on the server", key);
      emptied_folders_.insert(target->parent_path());
    }
    deleted_folders_.clear();
    remove_folders_emptied();
  }

  // The deleted folders kept here before (AppState::deleted_folders_kept)
  // that the server has a folder at again, or that are gone here.
  void forget_deleted_folders_kept() {
    const std::set<std::string> kept = state_.deleted_folders_kept->get();
    for (const std::string& key : kept) {
      bool here = false;
      if (auto target = mirror_target(files_, root_, key)) {
        auto found = files_.link_info(*target);
        here = found && *found && (**found).type == base::FileType::kFolder;
      }
      if (!here || live_item_at_path(engine_, key)) state_.deleted_folders_kept->lock()->erase(key);
    }
  }

  // The folders the pass took the last file or folder out of go when the
  // server has no folder at their path any more: a colleague emptied the
  // folder and moved it, both in this pass, and the folder, never recorded
  // as an empty one here, is at its new path only. Deepest first.
  void remove_folders_emptied() {
    std::vector<fs::path> folders(emptied_folders_.begin(), emptied_folders_.end());
    emptied_folders_.clear();
    std::ranges::sort(folders, [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& folder : folders) remove_emptied_folders(folder);
  }

  // The user's file at the place of `item`, which the server deleted,
  // handed over as a new file now (its folder made again on the server
  // when the server deleted that too), unless a change of the user's that
  // takes it up waits: an upload queued, or the watcher's records, which
  // the next full look follows.
  void send_up_kept(const store::LocalItemState& item, const fs::path& target) {
    if (upload_waits_for(item)) return;
    if (local_changes_waiting_ && local_changes_waiting_()) {
      left_for_later_ = true;
      return;
    }
    if (auto queued = handle_local_change(state_, engine_, target, item.path); !queued) {
      report("upload", item.path, queued.error());
    }
    // Handed over: its change, if it was left to the pass, is settled.
    state_.files_left_to_the_pass->lock()->erase(item.path);
  }

  // The user's files whose change was left to the pass, the server having
  // a file at their path that they were never in step with: where that
  // file still is, the pass keeps the user's beside it (now or later).
  // Where it has gone meanwhile (a colleague moved or deleted it), the
  // user's file is a new one in a place the server has free, and goes up
  // as such, unless changes of the user's on their way may take it
  // elsewhere first. The note of each goes once it is settled or gone.
  void send_up_files_left_here() {
    std::vector<std::string> keys;
    {
      const auto noted = state_.files_left_to_the_pass->lock();
      keys.assign(noted->begin(), noted->end());
    }
    for (const std::string& key : keys) {
      if (!still_left_here(key)) state_.files_left_to_the_pass->lock()->erase(key);
    }
  }

  // Whether the note of the user's file at `key` stays for a later pass.
  bool still_left_here(const std::string& key) {
    auto target = checked_local_path_for_key(root_, key);
    if (!target) return false;
    auto found = files_.link_info(*target);
    if (!found || !*found || (**found).type != base::FileType::kRegular) return false;
    // The server's file is still here: settled once the pass brought its
    // bytes (the user's kept beside them), else it waits for a later pass.
    if (live_item_at_path(engine_, key)) return !manifest_entry(key).has_value();
    if (local_changes_waiting_ && local_changes_waiting_()) {
      left_for_later_ = true;
      return true;
    }
    QZ_LOG_INFO(kApplyLogTarget, "keeping {}: the server's file of that name left the path, never synced here; it goes "
                "up as a new file", key);
    if (auto queued = handle_local_change(state_, engine_, *target, key); !queued) {
      report("upload", key, queued.error());
    }
    return false;
  }

  // Where the moves waiting in the queue take what the item map has at
  // `key` (a folder above it moved by the user), when elsewhere.
  std::optional<std::string> where_queued_moves_take(const std::string& key) {
    auto held = engine_.lock();
    std::string after = QueuedPaths(*held).after(key);
    if (after == key) return std::nullopt;
    return after;
  }

  // A move of the user's the server refused, its item deleted: the item
  // it moved, and where it put what the pass looks at.
  struct RefusedMove {
    std::string item_id;
    std::string here;
  };

  // Where the user put the item `item_id` at `key`, whose move, or the move
  // of a deleted folder above it, the server refused (kept in the failed
  // list until the item's fate is settled), as the moves waiting in the
  // queue have it now; none when no such refusal stands, or the folder it
  // went to is deleted too (the look at that folder here settles what the
  // user has in it).
  std::optional<RefusedMove> where_refused_move_took(const std::string& item_id, std::string_view key) {
    auto held = engine_.lock();
    const auto& items = held->state().items;
    const auto& failed = held->state().failed_mutations;
    for (auto record = failed.rbegin(); record != failed.rend(); ++record) {
      const auto* move = std::get_if<store::MoveRequest>(&record->mutation);
      if (move == nullptr) continue;
      // What of `key` lies below the item moved: nothing for the item itself.
      std::string_view below;
      if (move->item_id != item_id) {
        const auto moved = items.find(move->item_id);
        if (moved == items.end() || !moved->second.deleted || !is_folder_revision(moved->second.revision_id)) continue;
        const std::string_view folder = moved->second.path.view();
        if (folder.empty() || folder == key || !key_at_or_below(key, folder)) continue;
        below = key.substr(folder.size());
      }
      const auto parent = items.find(move->new_parent_item_id);
      if (parent == items.end() || parent->second.deleted) return std::nullopt;
      const std::string folder = parent->second.path.str();
      const std::string to = (folder.empty() ? move->new_name : folder + "/" + move->new_name) + std::string(below);
      return RefusedMove{.item_id = move->item_id, .here = QueuedPaths(*held).after(to)};
    }
    return std::nullopt;
  }

  // The user's file at `key`, where a move of its item the server refused
  // put it, edited there: the item is deleted, so the file goes up as a new
  // one, unless the watcher's records, which take it up, are on their way.
  void send_up_moved_here(const std::string& key, const fs::path& target) {
    if (local_changes_waiting_ && local_changes_waiting_()) {
      left_for_later_ = true;
      return;
    }
    if (auto queued = handle_local_change(state_, engine_, target, key); !queued) report("upload", key, queued.error());
  }

  // The moves of the item `item_id` the server refused leave the failed
  // list: the server deleted the item, and its file where the user put it
  // is gone here too, or goes up as new.
  void forget_refused_moves_of(const std::string& item_id) {
    auto held = engine_.lock();
    const size_t dropped = std::erase_if(held->failed_mutations(), [&](const store::FailedMutationRecord& record) {
      const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
      return move != nullptr && move->item_id == item_id;
    });
    if (dropped == 0) return;
    QZ_LOG_INFO(kApplyLogTarget, "the refused move of item {} is settled by its delete on the server", item_id);
    if (auto saved = held->persist_state(); !saved) {
      QZ_LOG_WARN(kApplyLogTarget, "saving the failed list: {}", base::format_error_chain(saved.error()));
    }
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
      QZ_LOG_WARN(kApplyLogTarget, "removing deleted {}: {}", key, base::format_error_chain(found.error()));
      return;
    }
    std::optional<ManifestEntry> entry = manifest_entry(key);
    // Where the manifest has the file: at the tombstone's path, or, when
    // nothing is there, where this client synced it before a colleague
    // moved it (or a folder above it) and then deleted it, the pass meeting
    // the delete alone. Its file is looked at there: what the user did not
    // change goes, and when the user's change took it away, that change
    // finds it by the note below. Left with its entry, it went up again as
    // a new file wherever the user's move of its folder took it.
    std::string synced = key;
    if (!*found && !entry) {
      if (auto before = earlier_place(item); before && !live_item_at_path(engine_, before->first)) {
        if (auto path = mirror_target(files_, root_, before->first)) {
          if (auto there = files_.link_info(*path)) {
            synced = before->first;
            entry = std::move(before->second);
            target = std::move(path);
            found = std::move(there);
          }
        }
      }
    }
    // Gone from here while a move of a folder above it waits in the queue:
    // the file went with the folder, and the delete wins there for what the
    // user only moved. Its entry forgotten here, the file would go up again
    // as a new one once the move was taken. So with the user's move of the
    // file itself, or of a deleted folder above it, that the server
    // refused, the item being deleted: looked at where the user put it, the
    // refusal goes, as the delete settles the item's fate.
    std::string here = synced;
    std::optional<RefusedMove> refused_move;
    if (!*found && entry) refused_move = where_refused_move_took(item.item_id, key);
    if (!*found && entry && (refused_move || !(local_changes_waiting_ && local_changes_waiting_()))) {
      if (auto moved = refused_move ? std::optional(refused_move->here) : where_queued_moves_take(synced)) {
        if (auto path = checked_local_path_for_key(root_, *moved)) {
          if (auto there = files_.link_info(*path); there && *there) {
            here = std::move(*moved);
            target = std::move(*path);
            found = std::move(there);
          }
        }
      }
    }
    if (*found && (*found)->type == base::FileType::kRegular && entry) {
      bool edited_here = false;
      auto file = open_local_file(files_, *target);
      auto digest = file && *file ? digest_local_file(**file, *target)
                                  : base::Result<LocalDigest>(base::fail("not a regular file"));
      if (!digest) {
        QZ_LOG_WARN(kApplyLogTarget, "removing deleted {}: {}", key, base::format_error_chain(digest.error()));
        return;
      }
      if (same_hash(digest->sha256, entry->sha256)) {
        batch_.hide(*target);
        auto now = files_.link_info(*target);
        base::Status removed = now && unchanged(*found, *now)
                                   ? files_.remove(*target)
                                   : base::Status(base::fail("it changed while it was checked"));
        if (!removed) {
          QZ_LOG_WARN(kApplyLogTarget, "removing deleted {}: {}", key, base::format_error_chain(removed.error()));
          return;
        }
        QZ_LOG_INFO(kApplyLogTarget, "removed {}: deleted on the server", here);
        // The folder the user moved stays for its move, even when emptied,
        // unless that move was refused and its folder deleted.
        if (here == synced || refused_move) emptied_folders_.insert(target->parent_path());
      } else {
        QZ_LOG_INFO(kApplyLogTarget, "keeping {}: deleted on the server but edited here; it goes up as a new file", here);
        edited_here = true;
      }
      if (refused_move) {
        // A folder's refusal goes once the pass has looked at all its files.
        if (refused_move->item_id == item.item_id) {
          forget_refused_moves_of(item.item_id);
        } else {
          refused_folder_moves_settled_.insert(refused_move->item_id);
        }
        if (edited_here) send_up_moved_here(here, *target);
      }
    } else if (*found && (*found)->type == base::FileType::kRegular) {
      // The user's own file, never in step with the server's of that name:
      // its change was left for this pass, which would have kept it beside
      // the server's file. That file is gone, so it goes up as a new one.
      QZ_LOG_INFO(kApplyLogTarget, "keeping {}: deleted on the server, never synced here; it goes up as a new file",
                  key);
      send_up_kept(item, *target);
    }
    // Gone from here while the watcher still holds changes of the user's:
    // the file may have been renamed just as the colleague deleted it. The
    // record of that rename finds what was synced here by this note, and
    // the delete wins for what the user only moved; without it the renamed
    // file would be a new one, and go up beside what a second client that
    // renamed the same file sent up.
    if (!*found && entry && !entry->sha256.text().empty() && local_changes_waiting_ && local_changes_waiting_()) {
      state_.gone_before_server_deletes->lock()->insert_or_assign(synced, *entry);
      QZ_LOG_DEBUG(kApplyLogTarget, "{}: deleted on the server and gone here; the user's change on its way is told",
                   synced);
      for (std::string_view folder = parent_key(key); !folder.empty(); folder = parent_key(folder)) {
        folders_of_files_gone_.emplace(folder);
      }
    }
    if (entry) batch_.forget(synced);
    // Gone from where it was synced, which the server left before the
    // delete: the folder it was in may be left empty at a path where the
    // server has nothing any more (as take_away_left_behind finds it).
    if (entry && synced != key && !*found) remove_emptied_folders(target->parent_path());
    clear();
  }

  const AppState& state_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const fs::path root_;
  const uint64_t download_limit_;
  const uint64_t generation_;
  MirrorBatch batch_;
  // The manifest's keys by revision, made at the first item that asks.
  std::optional<std::unordered_map<std::string, std::string>> keys_by_revision_;
  // The live items by revision, made at the first path that asks.
  std::optional<std::unordered_map<std::string, store::LocalItemState>> items_by_revision_;
  // Started at the first file to download; ended before the batch's last
  // flush.
  std::optional<MirrorDownloads> downloads_;
  // Downloads handed to the lanes so far.
  uint64_t handed_over_ = 0;
  const FilesLeft& tell_files_left_;
  const LocalChangesWaiting& local_changes_waiting_;
  bool left_for_later_ = false;
  // What the moves and deletes that wait in the queue touch, made at the
  // first file that asks.
  std::optional<QueuedChanges> queued_changes_;
  // The earlier places of items whose move waits for the user's change
  // there: their entries stay for that change to find (take_away_left_behind).
  std::unordered_set<std::string> kept_for_user_changes_;
  // The folders the manifest records, or records something below, made at
  // the first folder gone here that asks.
  std::optional<std::unordered_set<std::string>> recorded_folders_;
  // The folders above the synced files gone here whose tombstones the pass
  // met while the user's changes were on their way (apply_tombstone).
  std::unordered_set<std::string> folders_of_files_gone_;
  // The folders above new files, by key, as this pass found them.
  std::unordered_map<std::string, FolderHere> folders_looked_at_;
  // The files still to bring, as last told.
  uint64_t files_left_ = 0;
  // The deleted folders whose refused move the pass settled, looking at
  // their files where the move put them (apply_tombstone).
  std::set<std::string> refused_folder_moves_settled_;
  // The keys of folder tombstones met, for remove_deleted_folders.
  std::vector<std::string> deleted_folders_;
  // The folders of what the pass removed as the server deleted it, for
  // remove_folders_emptied.
  std::set<fs::path> emptied_folders_;
  // The server's live folders (their id, path and revision), and the paths
  // of the folders that hold a live item.
  std::vector<store::LocalItemState> server_folders_;
  std::unordered_set<std::string> folders_with_items_;
  // The folders whose files the pass followed to other folders it made for
  // them, and those folders.
  std::unordered_map<std::string, std::set<std::string>> folders_followed_;
  // The folders the pass made to rename files into (their keys).
  std::set<std::string, std::less<>> folders_made_;
  // The server's empty folders the pass made (their keys).
  std::set<std::string, std::less<>> empty_folders_made_;
  // The folders the manifest records where the server has nothing any
  // more, found by add_folders_left_behind (their keys).
  std::vector<std::string> folders_left_behind_;
  // The folders the pass made for the files it downloads (their keys).
  std::set<std::string, std::less<>> folders_made_for_downloads_;
};

}  // namespace

bool apply_server_file(const AppState& state, const engine::SharedEngine& engine, const fs::path& sync_root,
                       uint64_t download_limit, const FilesLeft& files_left,
                       const LocalChangesWaiting& local_changes_waiting) {
  MirrorPass pass(state, engine, sync_root, download_limit, files_left, local_changes_waiting);
  pass.run();
  return pass.left_for_later();
}

}  // namespace quenzil::app
