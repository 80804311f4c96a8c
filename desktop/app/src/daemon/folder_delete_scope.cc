#include "app/src/daemon/folder_delete_scope.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/index/indexed_item.h"
#include "base/log/log.h"
#include "sync-client/src/engine/server_reads.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {
namespace {

// The live items below each folder, by the folder's path.
class LiveTree {
 public:
  explicit LiveTree(const store::LocalSyncState& state) {
    for (const auto& [id, item] : state.items) {
      if (item.deleted || item.item_id.empty()) continue;
      const size_t slash = item.path.rfind('/');
      if (slash == std::string::npos) continue;
      children_[item.path.substr(0, slash)].push_back(&item);
    }
  }

  const std::vector<const store::LocalItemState*>& children(const std::string& folder) const {
    static const std::vector<const store::LocalItemState*> kNone;
    const auto found = children_.find(folder);
    return found == children_.end() ? kNone : found->second;
  }

 private:
  std::map<std::string, std::vector<const store::LocalItemState*>> children_;
};

class Narrowing {
 public:
  Narrowing(const store::LocalSyncState& state, const LiveTree& tree, const SyncManifest& manifest,
            const std::function<bool(const std::string&)>& gone_here, const OtherBytesHere& other_bytes_here)
      : state_(state), tree_(tree), manifest_(manifest), gone_here_(gone_here), other_bytes_here_(other_bytes_here) {
    for (const auto& [key, entry] : manifest.entries) keys_by_revision_.emplace(entry.revision_id, std::string(key));
    // The last queued move of each item says where it ends; the queued
    // deletes say which places the user took away.
    for (const store::PendingMutationRecord& record : state.pending_mutations) {
      if (const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation)) {
        const auto deleted = state.items.find(deletion->item_id);
        if (deleted != state.items.end() && !deleted->second.deleted) deleted_paths_.push_back(deleted->second.path);
      }
      const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
      if (move == nullptr) continue;
      const auto parent = state.items.find(move->new_parent_item_id);
      const bool known = parent != state.items.end() && !parent->second.deleted;
      destinations_[move->item_id] = known ? std::optional(parent->second.path) : std::nullopt;
      if (known) landings_[move->item_id] = parent->second.path + "/" + move->new_name;
    }
    // A move the server refused (in this very pass, say: a colleague had
    // deleted the folder it went to) left its item where it was on the
    // server, though the user took it away from there.
    for (const store::FailedMutationRecord& record : state.failed_mutations) {
      const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
      if (move == nullptr) continue;
      const auto parent = state.items.find(move->new_parent_item_id);
      const bool known = parent != state.items.end() && !parent->second.deleted;
      refused_destinations_[move->item_id] = known ? std::optional(parent->second.path) : std::nullopt;
    }
  }

  // Whether the user's queued move takes `item` out of `folder`: the item
  // map has it there until the move goes, yet it is no longer the
  // folder's, and the folder's delete must not take it where it went.
  bool moved_out(const store::LocalItemState& item, const std::string& folder) const {
    return leaves(destinations_, item, folder);
  }

  // Whether the user moved `item` out of `folder` and the server refused
  // that move, no queued move taking its place: the server still has the
  // item in the folder, yet the user did not delete it with the folder.
  // It stays out of the folder's delete, which waits for the move to be
  // made again.
  bool refused_out(const store::LocalItemState& item, const std::string& folder) const {
    return !destinations_.contains(item.item_id) && leaves(refused_destinations_, item, folder);
  }

  // The manifest holds this very revision of the file at a path where the
  // user took it away: the file the user had, wherever the server has it
  // now (a colleague renamed it in the folder, or the folder). A synced
  // revision still here elsewhere is in the folder by a colleague's move
  // into it, which the folder's pass brings here. Each revision's places
  // are looked at once.
  bool synced(const store::LocalItemState& file) const {
    const auto [known, added] = synced_revisions_.try_emplace(file.revision_id, false);
    if (added) {
      const auto [first, last] = keys_by_revision_.equal_range(file.revision_id);
      known->second = std::any_of(first, last, [&](const auto& place) {
        return gone_here_(where_now(place.second)) || taken_by_a_move(place.second, file) ||
               replaced_here(place.second);
      });
    }
    return known->second;
  }

  // The items that moves queued after the folder delete at hand move: the
  // user moved them after deleting the folder, so they were not in it as
  // the user saw it (a colleague moved them, or a folder above them, in
  // meanwhile). Those that stay in the folder on the server are the user's
  // to keep, whatever the manifest holds at their old places.
  void set_moved_later(std::set<std::string> item_ids) { moved_later_ = std::move(item_ids); }

  // Whether the user's queued move put another item at `key` (or at a
  // folder above it), `file` being neither that item nor below it: what is
  // at `key` here now came with the move, and the file the manifest
  // records there is gone all the same (the user deleted it, or its
  // folder, before moving something onto its name). Only a place the user
  // deleted can be taken so: elsewhere under the landing, the manifest
  // records what the move carried, the file itself, though a colleague has
  // moved it since. A moved item a colleague has deleted on the server
  // since still stands here where the user put it.
  bool taken_by_a_move(const std::string& key, const store::LocalItemState& file) const {
    if (!deleted_here(key)) return false;
    for (const auto& [item_id, landing] : landings_) {
      if (key != landing && !key.starts_with(landing + "/")) continue;
      const auto moved = state_.items.find(item_id);
      if (moved == state_.items.end()) continue;
      if (moved->second.item_id == file.item_id || file.path.starts_with(moved->second.path + "/")) continue;
      return true;
    }
    return false;
  }

  // Whether the user took away the file the manifest records at `key`
  // with a folder, and another file stands there now: one the user moved
  // or wrote there since, though no queued move says so (a colleague
  // deleted the moved item on the server before the move came here).
  bool replaced_here(const std::string& key) const {
    if (!deleted_here(key)) return false;
    const auto entry = manifest_.entries.find(key);
    return entry != manifest_.entries.end() && other_bytes_here_(key, entry->second.sha256);
  }

  // Whether `key` is a place the queue deletes, or below one.
  bool deleted_here(const std::string& key) const {
    return std::ranges::any_of(deleted_paths_,
                               [&](const std::string& path) { return key == path || key.starts_with(path + "/"); });
  }

  // Where what the manifest records at `key` is here now: the user's queued
  // move of it, or of a folder above it, took it to the move's landing while
  // the item map and the manifest still have it at `key`. A file whose folder
  // the user moved is still the user's, wherever a colleague put it since.
  std::string where_now(const std::string& key) const {
    std::optional<std::pair<std::string, std::string>> nearest;  // the moved path and its landing
    for (const auto& [item_id, landing] : landings_) {
      const auto moved = state_.items.find(item_id);
      if (moved == state_.items.end() || moved->second.deleted) continue;
      const std::string path = moved->second.path;
      if (key != path && !key.starts_with(path + "/")) continue;
      if (!nearest || path.size() > nearest->first.size()) nearest.emplace(path, landing);
    }
    return nearest ? nearest->second + key.substr(nearest->first.size()) : key;
  }

  // Whether every file below `folder` is synced as it stands.
  bool all_synced(const store::LocalItemState& folder) const {
    for (const store::LocalItemState* child : tree_.children(folder.path)) {
      if (moved_out(*child, folder.path)) continue;
      if (moved_later_.contains(child->item_id)) return false;
      if (refused_out(*child, folder.path)) {
        QZ_LOG_INFO(kDaemonLogTarget, "'{}' was moved out of '{}' here, and the server refused that move", child->path,
                    folder.path);
        return false;
      }
      if (is_folder_revision(child->revision_id) ? !all_synced(*child) : !synced(*child)) return false;
    }
    return true;
  }

  // The items whose deletes take what the user deleted with `folder`, and
  // nothing else: the folder itself when all of it is synced, else the
  // synced files and wholly synced folders below it.
  void deletes_for(const store::LocalItemState& folder, std::vector<const store::LocalItemState*>& out) const {
    if (all_synced(folder)) {
      out.push_back(&folder);
      return;
    }
    for (const store::LocalItemState* child : tree_.children(folder.path)) {
      if (!moved_out(*child, folder.path) && !refused_out(*child, folder.path)) take_if_synced(*child, out);
    }
  }

  // What the user's queued moves bring into `folder` before its delete
  // goes: the user put it there and then deleted the folder, so it goes
  // with it where it is synced, as what was already there does.
  void moved_in_deletes_for(const store::LocalItemState& folder, std::vector<const store::LocalItemState*>& out) const {
    const std::string inside = folder.path + "/";
    for (const auto& [item_id, parent] : destinations_) {
      if (!parent || (*parent != folder.path && !parent->starts_with(inside))) continue;
      const auto item = state_.items.find(item_id);
      // A move within the folder is already taken with what is there.
      if (item == state_.items.end() || item->second.deleted || item->second.path.starts_with(inside)) continue;
      take_if_synced(item->second, out);
    }
  }

 private:
  void take_if_synced(const store::LocalItemState& item, std::vector<const store::LocalItemState*>& out) const {
    if (moved_later_.contains(item.item_id)) return;
    if (is_folder_revision(item.revision_id)) {
      deletes_for(item, out);
    } else if (synced(item)) {
      out.push_back(&item);
    }
  }

  // Whether `destinations` takes `item` out of `folder`.
  static bool leaves(const std::map<std::string, std::optional<std::string>>& destinations,
                     const store::LocalItemState& item, const std::string& folder) {
    const auto found = destinations.find(item.item_id);
    if (found == destinations.end()) return false;
    const std::optional<std::string>& parent = found->second;
    return !parent || (*parent != folder && !parent->starts_with(folder + "/"));
  }

  const store::LocalSyncState& state_;
  const LiveTree& tree_;
  const SyncManifest& manifest_;
  const std::function<bool(const std::string&)>& gone_here_;
  const OtherBytesHere& other_bytes_here_;
  std::multimap<std::string, std::string> keys_by_revision_;  // manifest keys by revision
  // Where the queued moves put items: the new folder's path by item id,
  // none when the item map lacks that folder.
  std::map<std::string, std::optional<std::string>> destinations_;
  // The path each of those moves puts its item at, by item id, where the
  // item map has the new folder.
  std::map<std::string, std::string> landings_;
  // As `destinations_`, for the moves the server refused.
  std::map<std::string, std::optional<std::string>> refused_destinations_;
  // The item map's paths of the items the queue deletes.
  std::vector<std::string> deleted_paths_;
  mutable std::map<std::string, bool> synced_revisions_;
  std::set<std::string> moved_later_;
};

const store::LocalItemState* live_folder(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  const auto* deletion = std::get_if<store::DeleteRequest>(&mutation);
  if (deletion == nullptr) return nullptr;
  const auto found = engine.state().items.find(deletion->item_id);
  if (found == engine.state().items.end() || found->second.deleted) return nullptr;
  return is_folder_revision(found->second.revision_id) ? &found->second : nullptr;
}

// The folder a queued delete names, where the server has deleted it since
// the item map knew it live: an earlier attempt of the delete may be what
// took it (its answer lost, or the process ended before it was recorded).
const store::LocalItemState* folder_deleted_on_server(const engine::SyncEngine& engine,
                                                      const store::PendingMutation& mutation) {
  const auto* deletion = std::get_if<store::DeleteRequest>(&mutation);
  if (deletion == nullptr) return nullptr;
  const auto found = engine.state().items.find(deletion->item_id);
  if (found == engine.state().items.end() || !found->second.deleted) return nullptr;
  return is_folder_revision(found->second.revision_id) ? &found->second : nullptr;
}

// Puts the moves queued after a whole folder delete that take an item
// below the folder out of it right before the delete, in their order: the
// user moved the item after deleting the folder, so it came into the folder
// by a colleague's move unseen here, and the server deletes a folder with
// everything in it. The delete then takes the folder as the user saw it,
// and the move does not find the item gone with it. True when the queue
// changed.
bool put_moves_out_first(engine::SyncEngine& engine, const Narrowing& narrowing) {
  const std::vector<store::PendingMutationRecord>& queue = engine.state().pending_mutations;
  const auto& items = engine.state().items;
  bool changed = false;
  for (size_t at = 0; at < queue.size(); ++at) {
    const store::LocalItemState* folder = live_folder(engine, queue[at].mutation);
    if (folder == nullptr) continue;
    const std::string inside = folder->path + "/";
    const auto moves_out = [&](const store::PendingMutationRecord& record) {
      const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
      if (move == nullptr) return false;
      const auto item = items.find(move->item_id);
      return item != items.end() && !item->second.deleted && item->second.path.starts_with(inside) &&
             narrowing.moved_out(item->second, folder->path);
    };
    const auto first_late = std::find_if(queue.begin() + static_cast<ptrdiff_t>(at) + 1, queue.end(), moves_out);
    if (first_late == queue.end()) continue;
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' was moved out of '{}' after the folder was deleted here; the move goes first",
                items.at(std::get<store::MoveRequest>(first_late->mutation).item_id).path, folder->path);
    std::vector<store::PendingMutationRecord>& reordered = engine.pending_mutations();
    const auto delete_now_at =
        std::stable_partition(reordered.begin() + static_cast<ptrdiff_t>(at), reordered.end(), moves_out);
    at = static_cast<size_t>(delete_now_at - reordered.begin());
    changed = true;
  }
  return changed;
}

// What the server holds below `folder` now, compared with the item map:
// the item map has every live item the server lists there, at the same
// place and revision. A colleague's change that reached the server after
// the latest pull (a file moved in, a new file, an edit) makes a reason to
// hold the folder's delete back, and so does a listing that failed; none
// when the server holds only what the item map has there. A folder the
// server no longer has holds nothing.
std::optional<std::string> unseen_below(engine::SyncEngine& engine, const store::LocalItemState& folder) {
  const std::string path = folder.path;
  auto listed = engine::list_below_folder(engine, std::string(folder.item_id));
  if (!listed) {
    return "what '" + path + "' holds on the server could not be listed: " + base::format_error_chain(listed.error());
  }
  if (!*listed) return std::nullopt;
  const auto& items = engine.state().items;
  for (const protocol::SyncItem& item : **listed) {
    if (item.deleted) continue;
    const auto known = items.find(item.item_id);
    const bool as_known = known != items.end() && !known->second.deleted &&
                          known->second.revision_id == item.revision_id &&
                          known->second.path == store::trim_leading_slashes(item.path);
    if (as_known) continue;
    QZ_LOG_INFO(kDaemonLogTarget,
                "'{}' holds on the server '{}', which this client has not synced there; its delete waits to leave it",
                path, store::trim_leading_slashes(item.path));
    return "'" + path + "' holds on the server what this client has not synced there";
  }
  return std::nullopt;
}

// Whether the user took away what the manifest records at a key: nothing
// is there, and the key is inside one of the folders the user deleted
// (`inside`, each ending in "/"), or no change of the user's is on its way
// from the watcher, which may have emptied the place otherwise (a rename
// not handed over yet). `changes_coming` is asked after the place was
// looked at.
std::function<bool(const std::string&)> taken_away_here(const std::function<bool(const std::string& key)>& gone_here,
                                                         const std::function<bool()>& changes_coming,
                                                         std::vector<std::string> inside) {
  return [&gone_here, &changes_coming, inside = std::move(inside)](const std::string& key) {
    if (!gone_here(key)) return false;
    return std::ranges::any_of(inside, [&](const std::string& folder) { return key.starts_with(folder); }) ||
           !changes_coming();
  };
}

}  // namespace

std::optional<std::string> folder_delete_held_back(engine::SyncEngine& engine, const std::string& item_id,
                                                   const SyncManifest& manifest,
                                                   const std::function<bool(const std::string& key)>& gone_here,
                                                   const OtherBytesHere& other_bytes_here,
                                                   const std::function<bool()>& changes_coming) {
  const auto found = engine.state().items.find(item_id);
  if (found == engine.state().items.end() || found->second.deleted || !is_folder_revision(found->second.revision_id)) {
    return std::nullopt;
  }
  const store::LocalItemState& folder = found->second;
  const LiveTree tree(engine.state());
  // What the user took away with the folder is gone here for certain;
  // elsewhere, a rename the watcher has not handed over yet may have
  // emptied the place of a file a colleague moved into the folder.
  const std::function<bool(const std::string&)> taken_away =
      taken_away_here(gone_here, changes_coming, {folder.path + "/"});
  if (!Narrowing(engine.state(), tree, manifest, taken_away, other_bytes_here).all_synced(folder)) {
    return "'" + folder.path + "' holds on the server what was never synced here";
  }
  return unseen_below(engine, folder);
}

std::vector<QueuedFolderDelete> queued_folder_deletes(const engine::SyncEngine& engine) {
  std::vector<QueuedFolderDelete> deletes;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const store::LocalItemState* folder = live_folder(engine, record.mutation);
    if (folder == nullptr && record.attempt_count > 0) folder = folder_deleted_on_server(engine, record.mutation);
    if (folder != nullptr) {
      deletes.push_back(
          QueuedFolderDelete{.mutation_id = record.mutation_id, .item_id = folder->item_id, .path = folder->path});
    }
  }
  return deletes;
}

std::vector<std::string> files_taken_with_folders(
    const engine::SyncEngine& engine, std::span<const QueuedFolderDelete> taken, SyncManifest& manifest,
    const std::function<std::optional<std::string>(const std::string& key, const std::string& item_id)>& held_at) {
  if (taken.empty()) return {};
  // Where each folder was, as the queue knew it and as the server deleted
  // it (a colleague may have moved it first), with the folder's id.
  std::vector<std::pair<std::string, std::string>> folders;
  for (const QueuedFolderDelete& deleted : taken) {
    folders.emplace_back(deleted.path + "/", deleted.item_id);
    const auto found = engine.state().items.find(deleted.item_id);
    if (found != engine.state().items.end() && found->second.path != deleted.path) {
      folders.emplace_back(found->second.path + "/", deleted.item_id);
    }
  }
  const auto inside = [&](const std::string& path) {
    return std::ranges::any_of(folders, [&](const auto& folder) { return path.starts_with(folder.first); });
  };
  // Whether the feed took `item` away before the folder it is in: a
  // colleague deleted it there, and the folder's delete, which the server
  // lists before what it took with the folder, found it gone already.
  const auto deleted_before_its_folder = [&](const store::LocalItemState& item) {
    const std::optional<uint64_t> order = engine.feed_deletion_order(item.item_id);
    return order && std::ranges::any_of(folders, [&](const auto& folder) {
             const std::optional<uint64_t> folder_order = engine.feed_deletion_order(folder.second);
             return item.path.starts_with(folder.first) && folder_order && *order < *folder_order;
           });
  };
  std::map<std::string, std::vector<std::string>> keys_by_revision;
  for (const auto& [key, entry] : manifest.entries) {
    if (!entry.revision_id.empty() && !inside(std::string(key))) {
      keys_by_revision[entry.revision_id].push_back(std::string(key));
    }
  }
  std::vector<std::string> again;
  for (const auto& [id, item] : engine.state().items) {
    if (!item.deleted || is_folder_revision(item.revision_id) || !inside(item.path)) continue;
    const auto found = keys_by_revision.find(item.revision_id);
    if (found == keys_by_revision.end()) continue;
    if (deleted_before_its_folder(item)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was deleted on the server before its folder went with the delete from here",
                   item.path);
      continue;
    }
    for (const std::string& key : found->second) {
      std::optional<std::string> here = held_at(key, id);
      if (!here) continue;
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' went with a folder deleted here after a colleague moved it in; it goes up again",
                  *here);
      manifest.forget(key);
      again.push_back(std::move(*here));
    }
  }
  return again;
}

bool holds_folder_delete(const engine::SyncEngine& engine) {
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    if (live_folder(engine, record.mutation) != nullptr) return true;
  }
  return false;
}

base::Result<std::vector<QueuedFolderDelete>> narrow_folder_deletes(
    engine::SyncEngine& engine, const SyncManifest& manifest,
    const std::function<bool(const std::string& key)>& gone_here, const OtherBytesHere& other_bytes_here,
    const std::function<bool()>& changes_coming) {
  const LiveTree tree(engine.state());
  // What the user took away with a deleted folder is gone here for certain;
  // elsewhere, a rename the watcher has not handed over yet may have
  // emptied the place of a file a colleague moved into the folder.
  std::vector<std::string> deleted_folders;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    if (const store::LocalItemState* folder = live_folder(engine, record.mutation)) {
      deleted_folders.push_back(folder->path + "/");
    }
  }
  const std::function<bool(const std::string&)> taken_away =
      taken_away_here(gone_here, changes_coming, std::move(deleted_folders));
  Narrowing narrowing(engine.state(), tree, manifest, taken_away, other_bytes_here);
  std::vector<QueuedFolderDelete> folders;
  std::vector<std::string> narrowed;  // mutation ids
  std::vector<store::DeleteRequest> instead;
  const std::vector<store::PendingMutationRecord>& queue = engine.state().pending_mutations;
  for (auto at = queue.begin(); at != queue.end(); ++at) {
    const store::PendingMutationRecord& record = *at;
    const store::LocalItemState* folder = live_folder(engine, record.mutation);
    if (folder == nullptr) continue;
    std::set<std::string> moved_later;
    for (auto later = std::next(at); later != queue.end(); ++later) {
      if (const auto* move = std::get_if<store::MoveRequest>(&later->mutation)) moved_later.insert(move->item_id);
    }
    narrowing.set_moved_later(std::move(moved_later));
    std::vector<const store::LocalItemState*> deletes;
    narrowing.deletes_for(*folder, deletes);
    if (deletes.size() == 1 && deletes.front() == folder) continue;
    narrowing.moved_in_deletes_for(*folder, deletes);
    QZ_LOG_INFO(kDaemonLogTarget,
                "'{}' holds on the server what was never synced here; the delete takes {} synced item(s) in it",
                folder->path, deletes.size());
    narrowed.push_back(record.mutation_id);
    folders.push_back(
        QueuedFolderDelete{.mutation_id = record.mutation_id, .item_id = folder->item_id, .path = folder->path});
    for (const store::LocalItemState* item : deletes) {
      instead.push_back(store::DeleteRequest{.item_id = item->item_id, .expected_revision = item->revision_id});
    }
  }
  if (!narrowed.empty()) {
    std::erase_if(engine.pending_mutations(), [&](const store::PendingMutationRecord& record) {
      return std::ranges::find(narrowed, record.mutation_id) != narrowed.end();
    });
    for (store::DeleteRequest& deletion : instead) QZ_TRY_VOID(engine.enqueue_mutation(std::move(deletion)));
  }
  // A narrowed delete's deletes went to the end of the queue, behind every move.
  const bool reordered = put_moves_out_first(engine, narrowing);
  if (!narrowed.empty() || reordered) QZ_TRY_VOID(engine.persist_state());
  return folders;
}

}  // namespace quenzil::app
