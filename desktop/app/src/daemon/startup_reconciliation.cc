#include "app/src/daemon/startup_reconciliation.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/activity/activity_event.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/apply/mirror_files.h"
#include "app/src/apply/taken_name_moves.h"
#include "app/src/auth/sync_folder_owner.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/files_never_in_step.h"
#include "app/src/daemon/folders_not_followed.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/daemon/startup_moves.h"
#include "app/src/daemon/startup_queued_uploads.h"
#include "app/src/daemon/unsettled_conflicted_uploads.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/state_services/session_files.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "base/log/log.h"
#include "sync-client/src/engine/spaces_and_tree.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// A file written this recently may be written again within the same tick of
// the file system's clock without its stamp changing: its stamp is not kept.
constexpr int64_t kSettledNs = 2'000'000'000;

// Now by the clock the file system stamps its writes with (the real one,
// whatever clock the client runs on).
int64_t file_system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<LocalStamp> stamp_of(const base::FileInfo& info) {
  if (info.type != base::FileType::kRegular) return std::nullopt;
  return LocalStamp{.size = info.size, .modified_ns = info.modified_ns, .inode = info.inode};
}

// The user's folder moves in the failed list whose name the item map now
// gives another item: the server refused each for a colleague's item that
// took the name just before, and the client stopped before that pass moved
// the folder under a free name. Each goes so now (taken_name_moves.h), as
// the pass would have done, and leaves the failed list, before the folder
// is looked at: otherwise its files, found under the taken name here, were
// taken for files the user moved into the colleague's folder. False when
// the engine cannot be had (the session ends).
bool move_refused_folders_aside(const DaemonSession& session, const engine::SharedEngine& engine) {
  auto held = engine.lock(session.stop_token());
  if (!held) return false;
  engine::SyncEngine& sync = **held;
  const auto& items = sync.state().items;
  std::vector<std::string> aside;
  for (const store::FailedMutationRecord& record : sync.state().failed_mutations) {
    const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
    if (move == nullptr) continue;
    const auto item = items.find(move->item_id);
    const auto parent = items.find(move->new_parent_item_id);
    if (item == items.end() || item->second.deleted || !is_folder_revision(item->second.revision_id) ||
        parent == items.end() || parent->second.deleted) {
      continue;
    }
    const std::string folder = parent->second.path.str();
    const std::string to = folder.empty() ? move->new_name : folder + "/" + move->new_name;
    const store::LocalItemState* there = first_live_item_at_path(sync, to);
    if (there == nullptr || there->item_id == move->item_id) continue;
    const std::string from = item->second.path.str();
    if (move_folder_under_free_name(session.state, sync, session.auth.sync_root, *move, from, to)) {
      QZ_LOG_INFO(kDaemonLogTarget, "mutation {} refused earlier for a taken name; the folder went under a free name",
                  record.mutation_id);
      aside.push_back(record.mutation_id);
    }
  }
  if (aside.empty()) return true;
  std::erase_if(sync.failed_mutations(), [&](const store::FailedMutationRecord& record) {
    return std::ranges::find(aside, record.mutation_id) != aside.end();
  });
  if (auto saved = sync.persist_state(); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the failed list: {}", base::format_error_chain(saved.error()));
  }
  return true;
}

class FolderReconciliation {
 public:
  FolderReconciliation(const DaemonSession& session, const engine::SharedEngine& engine, LastRunItems last_run)
      : session_(session), state_(session.state), files_(*session.state.fs), engine_(engine),
        root_(session.auth.sync_root), last_run_(std::move(last_run)) {}

  ReconciliationCounts run() {
    const rt::CancelToken stop = session_.stop_token();
    state_.found_moved_at_start->lock()->clear();
    if (!move_refused_folders_aside(session_, engine_)) return counts_;
    std::vector<std::pair<std::string, ManifestEntry>> entries;
    {
      const auto manifest = state_.manifest->lock();
      entries.reserve(manifest->entries.size());
      for (auto [key, entry] : manifest->entries) entries.emplace_back(std::string(key), std::move(entry));
    }
    // Where the moves the user made that still wait in the queue put each
    // file: its entry stays under the path the server still has.
    for (const auto& [key, entry] : entries) keys_.insert(key);
    std::vector<std::string> local_keys;
    if (!where_queued_moves_put(entries, local_keys)) return counts_;
    // What the user moved meanwhile is moved on the server, before any
    // file found gone is taken for a delete.
    const std::set<std::string> moved = queue_moves_while_stopped(entries, local_keys);
    if (!moved.empty() && !where_queued_moves_put(entries, local_keys)) return counts_;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (stop.is_cancelled()) break;
      if (moved.contains(entries[i].first)) {
        ++counts_.moved;
        continue;
      }
      look_at(entries[i].first, local_keys[i], entries[i].second);
    }
    if (!stamps_.empty() || !forgotten_.empty() || !recorded_.empty()) {
      auto manifest = state_.manifest->lock();
      for (const auto& [key, revision, sha256] : recorded_) manifest->record(key, revision, sha256);
      for (const auto& [key, stamp] : stamps_) manifest->set_stamp(key, stamp);
      for (const std::string& key : forgotten_) manifest->forget(key);
      if (auto saved = save_manifest(files_, *manifest, state_.data_dir); !saved) {
        QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
      }
    }
    // Anything an earlier start left for a pass that never came goes.
    *state_.folders_followed_at_start->lock() = std::move(followed_);
    QZ_LOG_INFO(kDaemonLogTarget,
                "start-up look at the sync folder: {} unchanged, {} changed, {} moved, {} deleted here, {} gone on "
                "both sides",
                counts_.unchanged, counts_.changed, counts_.moved, counts_.deleted, counts_.forgotten);
    return counts_;
  }

 private:
  // Where the moves the user made that still wait in the queue put each
  // entry's file; false when the engine cannot be had (the session ends).
  // A move into a folder the server has moved since, while the folder's
  // pass has not followed it here, put the file where that folder is here.
  bool where_queued_moves_put(const std::vector<std::pair<std::string, ManifestEntry>>& entries,
                              std::vector<std::string>& local_keys) {
    auto held = engine_.lock(session_.stop_token());
    if (!held) return false;
    const QueuedPaths moves(**held);
    std::optional<FoldersNotFollowed> folders;
    if (!moves.none()) {
      folders.emplace(**held, entries, [&](const std::string& key) {
        auto there = files_.link_info(local_path_for_key(root_, key));
        return !there || there->has_value();
      });
    }
    local_keys.clear();
    local_keys.reserve(entries.size());
    for (const auto& [key, entry] : entries) {
      std::string local_key = moves.after(key);
      if (local_key != key && folders) local_key = folders->here(local_key);
      local_keys.push_back(std::move(local_key));
    }
    return true;
  }

  // The synced files gone from where they were that stand elsewhere in the
  // folder, queued as moves; their manifest keys.
  std::set<std::string> queue_moves_while_stopped(const std::vector<std::pair<std::string, ManifestEntry>>& entries,
                                                  const std::vector<std::string>& local_keys) {
    const std::vector<std::string> deleted = deletes_waiting();
    const std::map<std::string, std::string> left = *state_.gone_before_server_moves->lock();
    std::vector<GoneFile> gone;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ManifestEntry& entry = entries[i].second;
      if (entry.sha256.text().empty()) continue;
      // Deleted by the user before the client stopped: a file with its
      // bytes elsewhere is a new one. Its move, behind its delete, would
      // be refused for the item gone, and that file removed here.
      const std::string& key = entries[i].first;
      if (std::ranges::any_of(deleted, [&](const std::string& path) { return key_at_or_below(key, path); })) continue;
      auto target = checked_local_path_for_key(root_, local_keys[i]);
      if (!target) continue;
      auto found = files_.link_info(*target);
      if (!found || *found) continue;
      gone.push_back(GoneFile{.key = entries[i].first,
                              .local_key = left_before_move(left, key, entry).value_or(local_keys[i]),
                              .sha256 = entry.sha256});
    }
    if (gone.empty()) return {};
    const std::set<std::string> tracked(local_keys.begin(), local_keys.end());
    MovesWhileStopped found = find_moves_while_stopped(session_, engine_, gone, tracked);
    *state_.found_moved_at_start->lock() = std::move(found.found_at);
    if (!found.records.empty()) {
      CycleTally tally;
      queue_local_changes(session_, engine_, std::move(found.records), tally);
    }
    return std::move(found.moved_keys);
  }

  // Where the file of the entry at `key` was here when the last run's pass
  // found it gone as the server's move of its item to `key` came (a
  // colleague's, which the pass never made here), by that pass's notes
  // (`left`: AppState::gone_before_server_moves): the user's change that
  // took it from there (a move of its folder, say) was on its way from the
  // watcher as the run ended. None when no note tells of it, or the folder
  // holds a file, or the manifest an entry, there now.
  std::optional<std::string> left_before_move(const std::map<std::string, std::string>& left, const std::string& key,
                                              const ManifestEntry& entry) {
    for (const auto& [gone_key, revision] : left) {
      if (revision != entry.revision_id || gone_key == key || keys_.contains(gone_key)) continue;
      auto there = checked_local_path_for_key(root_, gone_key);
      if (!there) continue;
      auto found = files_.link_info(*there);
      if (found && !*found) return gone_key;
    }
    return std::nullopt;
  }

  // The paths (as the item map has them) of the items whose delete waits
  // in the queue.
  std::vector<std::string> deletes_waiting() {
    std::vector<std::string> out;
    auto held = engine_.lock(session_.stop_token());
    if (!held) return out;
    const auto& items = (*held)->state().items;
    for (const store::PendingMutationRecord& record : (*held)->state().pending_mutations) {
      const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
      if (queued == nullptr) continue;
      const auto found = items.find(queued->item_id);
      if (found != items.end() && !found->second.deleted && !found->second.path.empty()) {
        out.push_back(found->second.path);
      }
    }
    return out;
  }

  // `key` is the entry's, `local_key` where the file is in the folder.
  void look_at(const std::string& key, const std::string& local_key, const ManifestEntry& entry) {
    // Nothing outside the folder, nothing through a link.
    auto target = checked_local_path_for_key(root_, local_key);
    if (!target || !refuse_links_on_the_way(files_, root_, *target, local_key)) return;
    auto found = files_.link_info(*target);
    if (!found) return;
    if (!*found) return gone(key, entry);
    if ((*found)->type != base::FileType::kRegular) return;
    if (entry.stamp && stamp_of(**found) == entry.stamp) {
      ++counts_.unchanged;
      return;
    }
    auto file = open_local_file(files_, *target);
    if (!file || !*file) return;
    auto digest = digest_local_file(**file, *target);
    if (!digest) return;
    if (same_hash(digest->sha256, entry.sha256)) {
      ++counts_.unchanged;
      keep_stamp(key, *target, **found);
      return;
    }
    if (auto revision = uploaded_before(key, entry, digest->sha256)) {
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' went up before Quenzil stopped; recorded at the server's revision", key);
      ++counts_.unchanged;
      recorded_.emplace_back(key, std::move(*revision), digest->sha256);
      return;
    }
    if (auto followed = follow_colleagues_move(key, local_key, entry, *target)) {
      return changed(followed->first, followed->second);
    }
    changed(local_key, *target);
  }

  // Edited here while a colleague moved the file, or a folder above it, on
  // the server without changing it: the edit is the item's next revision.
  // Changed there too (found by what the last run knew of it), the server
  // keeps the edit as a conflicted copy beside the colleague's version, as
  // the upload is based on the revision recorded here. The file goes where
  // the server has the item (hidden from the watcher), its entry with it,
  // and is handed over there; left where it was, it would go up as a new
  // file in a folder made again under the old name.
  // Where it went here (key, path); none when it stays.
  std::optional<std::pair<std::string, fs::path>> follow_colleagues_move(const std::string& key,
                                                                         const std::string& local_key,
                                                                         const ManifestEntry& entry,
                                                                         const fs::path& target) {
    std::string moved_key;
    std::string moved_local_key;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held || first_live_item_at_path(**held, key) != nullptr) return std::nullopt;
      MovedElsewhere moved = moved_elsewhere(**held, entry);
      if (moved.item == nullptr) moved = moved_and_edited(**held, entry);
      if (moved.item == nullptr || moved.here || keys_.contains(moved.item->path)) return std::nullopt;
      moved_key = moved.item->path;
      moved_local_key = moved.local_key;
    }
    auto there = checked_local_path_for_key(root_, moved_local_key);
    if (!there || !refuse_links_on_the_way(files_, root_, *there, moved_local_key)) return std::nullopt;
    OwnWriteWindow hidden(state_);
    hidden.add(target);
    hidden.add(*there);
    hidden.add(there->parent_path());
    hidden.add(target.parent_path());
    const auto folder_there = files_.link_info(there->parent_path());
    if (auto made = make_parent_folders(files_, root_, *there); !made) return std::nullopt;
    if (auto renamed = files_.rename(target, *there); !renamed) {
      QZ_LOG_WARN(kDaemonLogTarget, "could not move '{}' to '{}', where the server has it: {}", key, moved_local_key,
                  base::format_error_chain(renamed.error()));
      return std::nullopt;
    }
    base::ignore_result(files_.sync_folder(there->parent_path()));
    remove_emptied_folders(files_, root_, target.parent_path(),
                           [&](const std::string& folder) { return live_item_at_path(engine_, folder); });
    {
      // Recorded before the hand-over, which bases the upload on it.
      auto manifest = state_.manifest->lock();
      manifest->record(moved_key, entry.revision_id, entry.sha256.text());
      manifest->forget(key);
    }
    forgotten_.push_back(key);
    if (folder_there && !*folder_there) note_followed(local_key, moved_local_key);
    hidden.close_after_quiet_period();
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' was edited here and moved on the server; it goes up at '{}'", key, moved_key);
    return std::pair(std::move(moved_local_key), std::move(*there));
  }

  // A file went from `from` to `to` into a folder made here for it: when
  // that is another folder than the file's own, the server moved that one.
  void note_followed(std::string_view from, std::string_view to) {
    const auto folder_of = [](std::string_view key) {
      const size_t slash = key.rfind('/');
      return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
    };
    const std::string_view old_folder = folder_of(from);
    const std::string_view new_folder = folder_of(to);
    if (old_folder != new_folder && !old_folder.empty() && !new_folder.empty()) {
      followed_[std::string(old_folder)].emplace(new_folder);
    }
  }

  // The revision of the server's file at `key` when it moved on from the
  // recorded one to these very bytes: this client's own upload, which the
  // server took while the run that sent it ended before recording it.
  std::optional<std::string> uploaded_before(const std::string& key, const ManifestEntry& entry,
                                             const std::string& sha256) {
    auto held = engine_.lock(session_.stop_token());
    if (!held) return std::nullopt;
    const store::LocalItemState* item = first_live_item_at_path(**held, key);
    if (item == nullptr || is_folder_revision(item->revision_id) || item->revision_id == entry.revision_id) {
      return std::nullopt;
    }
    auto server = engine::get_item(**held, item->item_id);
    if (!server || server->deleted || !same_hash(server->content_hash, sha256)) return std::nullopt;
    return server->revision_id;
  }

  // The stamp of a file found holding the entry's bytes, when it looked the
  // same before and after they were read and was not written just now.
  void keep_stamp(const std::string& key, const fs::path& target, const base::FileInfo& before) {
    auto after = files_.link_info(target);
    if (!after || !*after || stamp_of(**after) != stamp_of(before)) return;
    if (before.modified_ns + kSettledNs > file_system_now_ns()) return;
    stamps_.emplace_back(key, *stamp_of(before));
  }

  void changed(const std::string& key, const fs::path& target) {
    ++counts_.changed;
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' changed while Quenzil was not running", key);
    auto handed = hand_over_local_file(session_, engine_, target, key);
    if (!handed) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(handed.error()));
      record_local_change_failure(state_, key, handed.error());
    }
  }

  // The file went while the client did not run: deleted by the user unless
  // the server's file moved on since (its edit then comes down), or it went
  // on the server too.
  void gone(const std::string& key, const ManifestEntry& entry) {
    std::optional<std::pair<std::string, std::string>> followed;  // key, local key
    bool follows = false;  // the entry goes where the server moved the item
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return;
      const store::LocalItemState* item = first_live_item_at_path(**held, key);
      if (item == nullptr) {
        // Its entry names a path the server no longer has.
        forgotten_.push_back(key);
        const MovedElsewhere moved = moved_elsewhere(**held, entry);
        if (moved.item != nullptr && moved.here && !keys_.contains(moved.item->path)) {
          followed.emplace(moved.item->path, moved.local_key);
        } else if (moved.item != nullptr && !moved.here) {
          item = moved.item;
          follows = !keys_.contains(item->path);
        } else {
          ++counts_.forgotten;
          return;
        }
      }
      if (item != nullptr && !queue_delete(**held, *item, entry)) return;
      // Its entry follows the item to where the server has it, so that the
      // pass finds the file synced there and gone with its delete on the
      // way; with none there, the pass would bring it down there as a new
      // file while the delete waits.
      if (follows) recorded_.emplace_back(item->path.str(), entry.revision_id, entry.sha256.text());
    }
    if (followed) {
      // The file is here where the server moved it (this client's own move,
      // which the server took before the run that sent it recorded it): its
      // entry follows it there, and the file is looked at there.
      const auto& [moved_key, local_key] = *followed;
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' is at '{}', where the server moved it", key, moved_key);
      {
        // Recorded before the look, which hands an edit over against it.
        auto manifest = state_.manifest->lock();
        manifest->record(moved_key, entry.revision_id, entry.sha256.text());
        manifest->forget(key);
      }
      look_at(moved_key, local_key, entry);
      return;
    }
    ++counts_.deleted;
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' was deleted while Quenzil was not running; deleting it on the server", key);
    emit_activity(*session_.app, state_, ActivityKind::kDeletedLocal, file_name_of(key), std::nullopt,
                  /*is_mine=*/true);
  }

  // Queues the delete of `item` at the entry's revision; false when the
  // server's item moved on since, its delete waits already, or it could
  // not be queued.
  bool queue_delete(engine::SyncEngine& engine, const store::LocalItemState& item, const ManifestEntry& entry) {
    // An entry without a hash is an empty folder's: a folder's delete.
    const bool folder_entry = entry.sha256.text().empty();
    if (is_folder_revision(item.revision_id) != folder_entry || item.revision_id != entry.revision_id) return false;
    for (const store::PendingMutationRecord& queued : engine.state().pending_mutations) {
      const auto* earlier = std::get_if<store::DeleteRequest>(&queued.mutation);
      if (earlier != nullptr && earlier->item_id == item.item_id) return false;
    }
    if (auto queued = engine.enqueue_mutation(store::DeleteRequest{item.item_id, item.revision_id}); !queued) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(queued.error()));
      return false;
    }
    return true;
  }

  // The live file the server moved elsewhere with the entry's revision
  // still (a colleague's move, or this client's own that the server took
  // just before the client was killed), and whether the folder holds a
  // file where that move puts it here. Gone from there too, the user
  // deleted it, and its delete goes where it went. No item when nothing of
  // it is found unchanged, or something other than a file is there.
  // requires: `engine` held locked.
  struct MovedElsewhere {
    const store::LocalItemState* item = nullptr;
    std::string local_key;  // where the queued moves put it here
    bool here = false;      // the folder holds a file there
  };
  MovedElsewhere moved_elsewhere(engine::SyncEngine& engine, const ManifestEntry& entry) {
    MovedElsewhere out;
    if (entry.sha256.text().empty() || entry.revision_id.empty()) return out;
    if (!items_by_revision_) {
      items_by_revision_.emplace();
      for (const auto& [id, item] : engine.state().items) {
        if (!item.deleted && !item.path.empty() && !is_folder_revision(item.revision_id)) {
          items_by_revision_->emplace(item.revision_id, id);
        }
      }
    }
    const auto found = items_by_revision_->find(entry.revision_id);
    if (found == items_by_revision_->end()) return out;
    return placed_here(engine, found->second);
  }

  // The live file the last run knew at the entry's revision, which the
  // server has at another revision now, placed as moved_elsewhere places
  // it: a colleague edited it meanwhile, and moved it (or a folder above
  // it) when its path is not the entry's. No item when the last run knew
  // none at that revision, or the server has it no more.
  // requires: `engine` held locked.
  MovedElsewhere moved_and_edited(engine::SyncEngine& engine, const ManifestEntry& entry) {
    if (entry.sha256.text().empty() || entry.revision_id.empty()) return {};
    const std::optional<std::string> id = last_run_.item_at_revision(entry.revision_id);
    if (!id) return {};
    return placed_here(engine, *id);
  }

  // The live file `item_id` where the queued moves put it here, and whether
  // the folder holds a file there (MovedElsewhere). No item when it is no
  // live file, or something other than a file is there.
  // requires: `engine` held locked.
  MovedElsewhere placed_here(engine::SyncEngine& engine, const std::string& item_id) {
    MovedElsewhere out;
    const auto item = engine.state().items.find(item_id);
    if (item == engine.state().items.end() || item->second.deleted || item->second.path.empty() ||
        is_folder_revision(item->second.revision_id)) {
      return out;
    }
    out.local_key = QueuedPaths(engine).after(item->second.path);
    auto there = checked_local_path_for_key(root_, out.local_key);
    if (!there) return out;
    auto info = files_.link_info(*there);
    if (!info) return out;
    out.item = &item->second;
    out.here = info->has_value() && (**info).type == base::FileType::kRegular;
    if (info->has_value() && !out.here) out.item = nullptr;
    return out;
  }

  const DaemonSession& session_;
  const AppState& state_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const fs::path root_;
  // The item map as the last run left it.
  const LastRunItems last_run_;
  // The manifest's keys.
  std::set<std::string> keys_;
  // Live files by revision, made at the first need (revision -> item id).
  std::optional<std::unordered_map<std::string, std::string>> items_by_revision_;
  ReconciliationCounts counts_;
  std::vector<std::pair<std::string, LocalStamp>> stamps_;
  std::vector<std::string> forgotten_;
  std::vector<std::tuple<std::string, std::string, std::string>> recorded_;  // key, revision, hash
  // The folders files were taken out of to where a colleague moved them,
  // and the folders made for them (folders_followed_at_start).
  std::map<std::string, std::set<std::string>> followed_;
};

}  // namespace

ReconciliationCounts reconcile_local_folder(const DaemonSession& session, const engine::SharedEngine& engine,
                                            LastRunItems last_run) {
  if (check_sync_folder_owner(*session.state.fs, sync_folder_owner_path(session.state.data_dir),
                              session.auth.sync_root, session.auth.username)) {
    return {};
  }
  // The queued uploads first: one whose file went is dropped before the
  // manifest's entry of that file is looked at.
  reconcile_queued_uploads(session, engine);
  // Then the conflicted copies a killed run left unsettled: before the
  // file's entry is looked at, which would send the user's bytes up again.
  settle_unsettled_conflicted_uploads(session, engine);
  // What the last run's pass noted of files gone before the server's moves
  // of them, for the watcher's records that never came: the look takes
  // their place, and the notes go with it.
  load_gone_before_server_moves_into(session.state);
  const ReconciliationCounts counts = FolderReconciliation(session, engine, std::move(last_run)).run();
  // Files made meanwhile where the server has a file never brought here.
  leave_files_never_in_step_to_the_pass(session, engine);
  session.state.gone_before_server_moves->lock()->clear();
  if (auto saved = save_gone_before_server_moves(session.state); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to drop the files gone before the server's moves: {}",
                base::format_error_chain(saved.error()));
  }
  return counts;
}

}  // namespace quenzil::app
