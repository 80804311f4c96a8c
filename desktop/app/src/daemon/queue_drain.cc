#include "app/src/daemon/queue_drain.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "app/src/activity/activity_event.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/apply/taken_name_moves.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/accepted_moves.h"
#include "app/src/daemon/emptied_folder_deletes.h"
#include "app/src/daemon/folder_delete_scope.h"
#include "app/src/daemon/folders_left_empty.h"
#include "app/src/daemon/sent_folder_deletes.h"
#include "app/src/daemon/refused_names.h"
#include "app/src/daemon/returned_file_deletes.h"
#include "app/src/daemon/upload_records.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/log/log.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {

namespace {

// What the drain needs to know of each queued upload once it has left the
// queue: taken before the drain, by mutation id.
struct QueuedUploadInfo {
  std::string name;
  std::string path;  // the key the bytes were read at: the parent's path and the name
  std::optional<std::string> item_id;
  std::string sha256;
};

std::map<std::string, QueuedUploadInfo> queued_uploads(const engine::SyncEngine& engine) {
  std::map<std::string, QueuedUploadInfo> uploads;
  const auto& items = engine.state().items;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
    if (upload == nullptr) continue;
    const store::UploadRequest& request = upload->upload;
    std::string path = request.name;
    if (const auto parent = items.find(request.parent_item_id); parent != items.end() && !parent->second.path.empty()) {
      path = parent->second.path + "/" + request.name;
    }
    // The content's hash wherever it is kept: the local change handling
    // stores it in the database, leaving `bytes` empty.
    uploads.emplace(record.mutation_id, QueuedUploadInfo{.name = request.name,
                                                         .path = std::move(path),
                                                         .item_id = request.item_id,
                                                         .sha256 = store::queued_content_sha256(*upload)});
  }
  return uploads;
}

// The start-up look took files edited while the client was stopped to
// where a colleague moved their folder, and the folder's pass that follows
// the rest of it comes after this drain: a new file queued there is still
// in the old folder here while the item map has the folder's new path. Its
// upload is recorded where its bytes are (so that the pass follows the
// move with the file); recorded at the new path, the file left behind was
// taken for one the user moved back, and the old folder made again.
void place_uploads_in_folders_not_followed(const DaemonSession& session,
                                           std::map<std::string, QueuedUploadInfo>& uploads) {
  const std::map<std::string, std::set<std::string>> followed = *session.state.folders_followed_at_start->lock();
  if (followed.empty()) return;
  const auto holds_file = [&](const std::string& key) {
    auto there = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, key));
    return there && there->has_value() && (**there).type == base::FileType::kRegular;
  };
  for (auto& [id, upload] : uploads) {
    const size_t slash = upload.path.rfind('/');
    if (slash == std::string::npos || holds_file(upload.path)) continue;
    const std::string folder = upload.path.substr(0, slash);
    for (const auto& [from, places] : followed) {
      if (!places.contains(folder)) continue;
      std::string here = from + "/" + upload.name;
      if (!holds_file(here)) continue;
      upload.path = std::move(here);
      break;
    }
  }
}

// The ids of the changes in the queue and in the failed list.
std::set<std::string_view> ids_still_held(const engine::SyncEngine& engine) {
  std::set<std::string_view> still;
  for (const auto& record : engine.state().pending_mutations) still.insert(record.mutation_id);
  for (const auto& record : engine.state().failed_mutations) still.insert(record.mutation_id);
  return still;
}

// After a failed drain: the queued uploads that left both the queue and the
// failed list (the server took them) and that the pass's report does not
// tell of (`reported`), each asked of the server as it holds its file now;
// recorded when that revision holds the bytes sent. True when one could not
// be settled so (the folder's next pass then looks).
bool verify_gone_uploads(engine::SyncEngine& engine, const std::map<std::string, QueuedUploadInfo>& before,
                         const std::vector<engine::UploadedItem>& reported, DrainReport& report) {
  std::set<std::string_view> still = ids_still_held(engine);
  for (const engine::UploadedItem& uploaded : reported) still.insert(uploaded.mutation_id);
  bool unverified = false;
  for (const auto& [id, upload] : before) {
    if (still.contains(id)) continue;
    std::optional<std::string> item_id = upload.item_id;
    if (!item_id) {
      if (const store::LocalItemState* live = first_live_item_at_path(engine, upload.path)) item_id = live->item_id;
    }
    auto server = item_id ? engine::get_item(engine, *item_id) : base::Result<protocol::SyncItem>(base::fail("gone"));
    if (!server || server->deleted || !same_hash(server->content_hash, upload.sha256)) {
      unverified = true;
      continue;
    }
    report.uploaded.push_back(UploadRecord{.path = store::trim_leading_slashes(server->path),
                                           .revision_id = server->revision_id,
                                           .sha256 = upload.sha256,
                                           .size_bytes = static_cast<uint64_t>(std::max<int64_t>(0, server->size_bytes))});
  }
  return unverified;
}

// After a failed drain (its closing pull cut short by a stop, say): the
// ids of `moves` that left both the queue and the failed list, which the
// server took. Their files are where the user put them, and the manifest
// follows them there as after a drain that went well: a start that found
// the entries still at the old paths would take the moved files for new
// ones.
std::vector<std::string> taken_moves(const engine::SyncEngine& engine, const std::vector<QueuedPaths::Move>& moves) {
  const std::set<std::string_view> still = ids_still_held(engine);
  std::vector<std::string> taken;
  for (const QueuedPaths::Move& move : moves) {
    if (!still.contains(move.mutation_id)) taken.push_back(move.mutation_id);
  }
  return taken;
}

// The record of an upload the server took as a revision. Recorded where
// the bytes were read, not where the server has the item now: a colleague
// who moved it meanwhile moved the server's item only, and the pass follows
// that move with the local file (which it finds by this revision).
UploadRecord upload_record(const QueuedUploadInfo& info, const protocol::SyncItem& item) {
  return UploadRecord{.path = info.path,
                      .revision_id = item.revision_id,
                      .sha256 = info.sha256,
                      .size_bytes = static_cast<uint64_t>(std::max<int64_t>(0, item.size_bytes))};
}

// What the server made of each upload it took: a revision to record (unless
// recorded already, `recorded`), or a conflicted copy to settle.
void sort_uploads(const engine::SyncPassReport& pass, const std::map<std::string, QueuedUploadInfo>& uploads,
                  const std::set<std::string>& recorded, DrainReport& report) {
  for (const engine::UploadedItem& uploaded : pass.uploaded) {
    const auto queued = uploads.find(uploaded.mutation_id);
    if (queued == uploads.end()) continue;
    const QueuedUploadInfo& info = queued->second;
    if (uploaded.conflicted) {
      report.conflicted.push_back(ConflictedUploadRecord{
          .path = info.path, .item_id = info.item_id, .sha256 = info.sha256, .copy = uploaded.item});
      continue;
    }
    if (!recorded.contains(uploaded.mutation_id)) report.uploaded.push_back(upload_record(info, uploaded.item));
  }
}

// The conflicted uploads' keys moved to where the moves the server took in
// the pass (`moves`, oldest first, those in `applied`) put the files: the
// key the bytes were read at may be in a folder the user moved since, and
// the copy is settled where the user's file is now.
void follow_accepted_moves(std::vector<ConflictedUploadRecord>& conflicted,
                           const std::vector<QueuedPaths::Move>& moves, const std::vector<std::string>& applied) {
  for (const QueuedPaths::Move& move : moves) {
    if (move.from.empty() || std::ranges::find(applied, move.mutation_id) == applied.end()) continue;
    for (ConflictedUploadRecord& record : conflicted) {
      if (key_at_or_below(record.path, move.from)) record.path = move.to + record.path.substr(move.from.size());
    }
  }
}

// Whether nothing is at a key in the sync folder.
std::function<bool(const std::string& key)> gone_here(const DaemonSession& session) {
  return [&session](const std::string& key) {
    auto there = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, key));
    return there && !there->has_value();
  };
}

// Whether a file at a key in the sync folder holds other bytes than
// those synced there; nothing there, a folder, or a file that cannot be
// read holds none.
OtherBytesHere other_bytes_here(const DaemonSession& session) {
  return [&session](const std::string& key, const ManifestHash& sha256) {
    if (sha256.text().empty()) return false;
    const base::Result<std::string> there =
        local_file_sha256_hex(*session.state.fs, local_path_for_key(session.auth.sync_root, key));
    return there && !same_hash(*there, sha256);
  };
}

// Whether the watcher may still hand over changes of the user's: it is at
// work on what it saw, or holds records no cycle has taken.
std::function<bool()> user_changes_coming(const WatchBacklog* watcher) {
  return [watcher] { return watcher != nullptr && (watcher->changes_on_their_way() || watcher->records_left() > 0); };
}

// While one lives, the uploads the server takes as revisions are recorded
// in the manifest as the engine tells of them, before the save that takes
// them out of the queue: a process ending in between leaves them queued as
// attempted, and the next start finds them taken (startup_queued_uploads.h).
// Each recorded upload's id goes into `recorded`. And a folder delete waits
// when the pass's pull shows in the folder something a colleague put there
// since the queue was narrowed, which the server would take with the
// folder: the next drain narrows it again. So does the delete of a synced
// file that stands at its place again as synced (returned_file_deletes.h),
// which the drain then takes out of the queue. A folder delete waits as
// well while the user's changes the watcher (`watcher`) has not handed over
// may be what emptied the place of a file a colleague moved into it.
class MirrorDrainWatch {
 public:
  MirrorDrainWatch(engine::SyncEngine& engine, const DaemonSession& session,
                   const std::map<std::string, QueuedUploadInfo>& uploads, std::set<std::string>& recorded,
                   const WatchBacklog* watcher)
      : engine_(engine), kept_(engine.upload_watch()) {
    engine::UploadWatch watch = kept_;
    const AppState& state = session.state;
    watch.uploads_taken = [&state, &uploads, &recorded](std::span<const engine::UploadedItem> taken) {
      std::vector<UploadRecord> records;
      for (const engine::UploadedItem& uploaded : taken) {
        const auto queued = uploads.find(uploaded.mutation_id);
        if (uploaded.conflicted || queued == uploads.end()) continue;
        records.push_back(upload_record(queued->second, uploaded.item));
        recorded.insert(uploaded.mutation_id);
      }
      record_uploads_in_manifest(state, records);
    };
    watch.delete_check = [&engine, &session, watcher](const std::string& item_id) {
      const std::function<bool()> changes_coming = user_changes_coming(watcher);
      const auto manifest = session.state.manifest->lock();
      if (auto held = returned_file_delete_held_back(engine, item_id, *manifest, *session.state.fs,
                                                     session.auth.sync_root)) {
        return held;
      }
      return folder_delete_held_back(engine, item_id, *manifest, gone_here(session), other_bytes_here(session),
                                     changes_coming);
    };
    engine.set_upload_watch(std::move(watch));
  }
  ~MirrorDrainWatch() { engine_.set_upload_watch(std::move(kept_)); }
  MirrorDrainWatch(const MirrorDrainWatch&) = delete;
  MirrorDrainWatch& operator=(const MirrorDrainWatch&) = delete;

 private:
  engine::SyncEngine& engine_;
  engine::UploadWatch kept_;
};

// Whether `item_id` names an item the server has deleted, as the engine
// knows it now (a tombstone, or no item at all); never the empty id.
bool deleted_on_server(const engine::SyncEngine& engine, const std::string& item_id) {
  if (item_id.empty()) return false;
  const auto found = engine.state().items.find(item_id);
  return found == engine.state().items.end() || found->second.deleted;
}

// Whether a delete the server refused met a colleague's newer revision of
// the file (the pass's pull brought it): the edit wins over the delete, and
// the folder's pass brings the file back.
bool overtaken_by_an_edit(const engine::SyncEngine& engine, const store::DeleteRequest& deleted) {
  if (!deleted.expected_revision) return false;
  const auto found = engine.state().items.find(deleted.item_id);
  return found != engine.state().items.end() && !found->second.deleted &&
         found->second.revision_id != *deleted.expected_revision;
}

// Whether a folder above `path` is one the server has deleted, as the pull
// shows it: every item at the folder's path is a tombstone. A new file or
// folder recorded by its path (the server turned it away before this client
// knew its folder was gone) is refused there for as long as the folder stays
// deleted, while the folder's pass keeps what the user made in it here.
bool a_folder_above_is_deleted(engine::SyncEngine& engine, std::string_view path) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const std::vector<std::string> there = engine.items_at_path(path.substr(0, slash));
    if (!there.empty() && std::ranges::all_of(there, [&](const std::string& id) {
          return engine.state().items.at(id).deleted;
        })) {
      return true;
    }
  }
  return false;
}

// The key of a new file or folder refused by its path (recorded before its
// folder was known to be gone, or as a lasting refusal); none for others.
std::optional<std::string> key_of_path_refusal(const store::PendingMutation& mutation) {
  if (const auto* upload = std::get_if<store::QueuedUpload>(&mutation)) {
    if (upload->upload.parent_item_id.empty() && !upload->upload.item_id) return upload->upload.name;
  } else if (const auto* create = std::get_if<store::CreateFolderInput>(&mutation)) {
    if (create->parent_item_id.empty()) return create->name;
  }
  return std::nullopt;
}

// Whether a change the server refused names an item that a colleague has
// deleted meanwhile (the pass's pull brought that delete): its own item, or
// the folder it goes to (for a change recorded by its path, a folder above
// it); or is a delete of a file a colleague edited since.
bool overtaken_by_a_colleague(engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  return std::visit(
      [&](const auto& change) -> bool {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, store::QueuedUpload>) {
          if (const auto key = key_of_path_refusal(mutation)) return a_folder_above_is_deleted(engine, *key);
          return deleted_on_server(engine, change.upload.parent_item_id) ||
                 (change.upload.item_id && deleted_on_server(engine, *change.upload.item_id));
        } else if constexpr (std::is_same_v<T, store::CreateFolderInput>) {
          if (const auto key = key_of_path_refusal(mutation)) return a_folder_above_is_deleted(engine, *key);
          return deleted_on_server(engine, change.parent_item_id);
        } else if constexpr (std::is_same_v<T, store::MoveRequest>) {
          return deleted_on_server(engine, change.item_id) || deleted_on_server(engine, change.new_parent_item_id);
        } else {
          return deleted_on_server(engine, change.item_id) || overtaken_by_an_edit(engine, change);
        }
      },
      mutation);
}

// The move `mutation` as one to make again, when it is a move whose item
// lives while the folder it goes to was deleted, and `moves` (taken before
// the pass) tells where the user put the item.
std::optional<MoveAgain> move_to_make_again(const engine::SyncEngine& engine, const std::string& mutation_id,
                                            const store::PendingMutation& mutation,
                                            const std::vector<QueuedPaths::Move>& moves) {
  const auto* move = std::get_if<store::MoveRequest>(&mutation);
  if (move == nullptr || deleted_on_server(engine, move->item_id) ||
      !deleted_on_server(engine, move->new_parent_item_id)) {
    return std::nullopt;
  }
  const auto queued = std::find_if(moves.begin(), moves.end(),
                                   [&](const QueuedPaths::Move& queued) { return queued.mutation_id == mutation_id; });
  if (queued == moves.end()) return std::nullopt;
  return MoveAgain{.item_id = move->item_id, .expected_revision = move->expected_revision, .to = queued->to};
}

// The place of the item `mutation` moves, when it is a move of an item the
// server has deleted and `moves` (taken before the pass) tells where the
// user put it.
std::optional<PlaceOfDeleted> place_of_deleted_item(const engine::SyncEngine& engine, const std::string& mutation_id,
                                                    const store::PendingMutation& mutation,
                                                    const std::vector<QueuedPaths::Move>& moves) {
  const auto* move = std::get_if<store::MoveRequest>(&mutation);
  if (move == nullptr || !deleted_on_server(engine, move->item_id)) return std::nullopt;
  return place_of_deleted(moves, mutation_id);
}

// The changes given up in this pass because a colleague deleted their item
// or folder meanwhile leave the failed list and the pass's report: nothing
// of the user's is lost by that refusal. The folder's pass keeps what the
// user changed there (a file edited or made in a deleted folder), and the
// next look at the folder sends it again as new, with its folder made
// again; a delete of something deleted already is done. So does a delete of
// a file a colleague edited meanwhile: the colleague's version stays, and
// comes back here. A move into a deleted folder of an item that lives goes
// into `moves_again`, and a move of an item deleted into `deleted_places`,
// both found in `moves`; the key of a new file or folder refused by its
// path into `keys`. True when one went.
bool drop_overtaken_refusals(engine::SyncEngine& engine, engine::SyncPassReport& pass,
                             const std::vector<QueuedPaths::Move>& moves, std::vector<MoveAgain>& moves_again,
                             std::vector<PlaceOfDeleted>& deleted_places, std::vector<std::string>& keys) {
  std::set<std::string> overtaken;
  for (const engine::MutationOutcome& given_up : pass.terminal) {
    if (!overtaken_by_a_colleague(engine, given_up.mutation)) continue;
    overtaken.insert(given_up.mutation_id);
    if (auto key = key_of_path_refusal(given_up.mutation)) keys.push_back(std::move(*key));
    if (auto again = move_to_make_again(engine, given_up.mutation_id, given_up.mutation, moves)) {
      moves_again.push_back(std::move(*again));
    } else if (auto place = place_of_deleted_item(engine, given_up.mutation_id, given_up.mutation, moves);
               place && std::ranges::find(deleted_places, *place) == deleted_places.end()) {
      deleted_places.push_back(std::move(*place));
    }
  }
  if (overtaken.empty()) return false;
  std::erase_if(engine.failed_mutations(),
                [&](const store::FailedMutationRecord& record) { return overtaken.contains(record.mutation_id); });
  std::erase_if(pass.terminal, [&](const engine::MutationOutcome& given_up) {
    if (!overtaken.contains(given_up.mutation_id)) return false;
    QZ_LOG_INFO(kDaemonLogTarget, "mutation {} refused ({}), overtaken by a colleague's change on the server",
                given_up.mutation_id, given_up.last_error);
    return true;
  });
  return true;
}

// Whether `move`, refused earlier, moved an item the server has deleted
// since (its pass ended at a passing failure before it read the delete), and
// nothing of the user's is left for it to keep: nothing stands where it took
// the item, or what stands there is synced (it went up as a new file), or the
// folder it went to is deleted as well, whose look here sends up what the
// user has in it as new, with the folder made again.
bool moved_item_deleted_leaving_nothing(const DaemonSession& session, const engine::SyncEngine& engine,
                                        const store::MoveRequest& move) {
  if (!deleted_on_server(engine, move.item_id)) return false;
  if (deleted_on_server(engine, move.new_parent_item_id)) return true;
  const auto parent = engine.state().items.find(move.new_parent_item_id);
  if (parent == engine.state().items.end() || parent->second.path.empty()) return false;
  const std::string key = parent->second.path + "/" + move.new_name;
  if (session.state.manifest->get().entries.contains(key)) return true;
  auto there = checked_local_path_for_key(session.auth.sync_root, key);
  if (!there) return false;
  const auto found = session.state.fs->link_info(*there);
  return found && !*found;
}

// The refusals of earlier passes still in the failed list that a
// colleague's change has overtaken since, as the pull now shows it, leave
// it: a pass cut short after the server refused a change (the client
// stopping just then) settled none of its refusals, and no later pass looks
// at them. What the user has here goes up again with the folder's next
// look, as after a refusal settled in its own pass. A refused move stays
// (the item's next move takes its place, drop_failed_moves_of), unless its
// item is deleted and nothing of the user's is left for it to keep
// (moved_item_deleted_leaving_nothing). True when
// one went; the key of a new file or folder refused by its path goes into
// `keys`.
bool drop_earlier_overtaken_refusals(const DaemonSession& session, engine::SyncEngine& engine,
                                     std::vector<std::string>& keys) {
  const auto overtaken = [&](const store::FailedMutationRecord& record) {
    if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation)) {
      return moved_item_deleted_leaving_nothing(session, engine, *move);
    }
    return overtaken_by_a_colleague(engine, record.mutation);
  };
  bool dropped = false;
  std::erase_if(engine.failed_mutations(), [&](const store::FailedMutationRecord& record) {
    if (!overtaken(record)) return false;
    QZ_LOG_INFO(kDaemonLogTarget, "mutation {} refused earlier ({}), overtaken by a colleague's change on the server",
                record.mutation_id, record.message);
    if (auto key = key_of_path_refusal(record.mutation)) keys.push_back(std::move(*key));
    dropped = true;
    return true;
  });
  return dropped;
}

// The moves of files and folders given up in this pass because the name
// they went to is taken on the server (mirror mode) go under a free name
// instead (taken_name_moves.h): each leaves the failed list and the pass's
// report; a file's record joins `conflicted`, for the cycle to settle in
// the folder, a folder is settled here at once. `moves` and `before` are taken before the pass: where the user
// put each file, and the bytes the manifest had for it. True when one went.
bool move_refused_names_aside(engine::SyncEngine& engine, const DaemonSession& session,
                              engine::SyncPassReport& pass, const std::vector<QueuedPaths::Move>& moves,
                              const EntriesBeforeMoves& before, std::vector<ConflictedUploadRecord>& conflicted) {
  std::set<std::string> aside;
  for (const engine::MutationOutcome& given_up : pass.terminal) {
    const auto* move = std::get_if<store::MoveRequest>(&given_up.mutation);
    if (move == nullptr) continue;
    const auto queued = std::ranges::find(moves, given_up.mutation_id, &QueuedPaths::Move::mutation_id);
    if (queued == moves.end()) continue;
    const auto item = engine.state().items.find(move->item_id);
    if (item == engine.state().items.end()) continue;
    if (is_folder_revision(item->second.revision_id)) {
      if (move_folder_under_free_name(session.state, engine, session.auth.sync_root, *move, queued->from,
                                      queued->to)) {
        aside.insert(given_up.mutation_id);
      }
      continue;
    }
    const auto recorded = before.find(queued->from);
    const std::string sha256 = recorded == before.end() ? std::string() : std::string(recorded->second.sha256.text());
    const std::string synced_revision = recorded == before.end() ? std::string() : recorded->second.revision_id;
    auto record = move_under_free_name(session.state, engine, session.auth.sync_root, *move, queued->to, sha256,
                                       synced_revision);
    if (!record) continue;
    aside.insert(given_up.mutation_id);
    conflicted.push_back(std::move(*record));
  }
  if (aside.empty()) return false;
  std::erase_if(engine.failed_mutations(),
                [&](const store::FailedMutationRecord& record) { return aside.contains(record.mutation_id); });
  std::erase_if(pass.terminal,
                [&](const engine::MutationOutcome& given_up) { return aside.contains(given_up.mutation_id); });
  return true;
}

// The folders the user removed here that the server keeps with nothing of
// a colleague's left in them go now (emptied_folder_deletes.h), before the
// queued folder deletes are narrowed. Not while the watcher (`watcher`)
// has changes of the user's on their way: a folder renamed or moved just
// now is gone from its place too, and its move is not queued yet.
void delete_emptied_folders(engine::SyncEngine& engine, const DaemonSession& session, const WatchBacklog* watcher) {
  if (watcher != nullptr && (watcher->changes_on_their_way() || watcher->records_left() > 0)) return;
  const std::vector<store::DeleteRequest> deletes =
      emptied_folder_deletes(engine, *session.state.manifest->lock(), gone_here(session));
  if (deletes.empty()) return;
  const auto& items = engine.state().items;
  for (const store::DeleteRequest& deletion : deletes) {
    QZ_LOG_INFO(kDaemonLogTarget,
                "'{}' was removed here and holds nothing of a colleague's any more; deleting it on the server",
                items.at(deletion.item_id).path);
    if (auto queued = engine.enqueue_mutation(deletion); !queued) {
      QZ_LOG_WARN(kDaemonLogTarget, "queueing a folder delete: {}", base::format_error_chain(queued.error()));
      return;
    }
  }
  if (auto saved = engine.persist_state(); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the queue: {}", base::format_error_chain(saved.error()));
  }
}

// A folder delete takes only what this client synced of the folder, as the
// server holds it now: the pull first shows what a colleague put there. A
// pull that fails leaves the queue as it is; the pass's own pull fails too,
// and nothing goes up.
void narrow_folder_deletes_now(engine::SyncEngine& engine, const DaemonSession& session,
                               const WatchBacklog* watcher) {
  if (!holds_folder_delete(engine)) return;
  if (auto pulled = engine::pull_changes(engine); !pulled) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "pull before a folder delete: {}", base::format_error_chain(pulled.error()));
    return;
  }
  auto narrowed = narrow_folder_deletes(engine, session.state.manifest->get(), gone_here(session),
                                        other_bytes_here(session), user_changes_coming(watcher));
  if (!narrowed) {
    QZ_LOG_WARN(kDaemonLogTarget, "narrowing a folder delete: {}", base::format_error_chain(narrowed.error()));
    return;
  }
  if (narrowed->empty()) return;
  // The folders stay on the server for what is left in them: recorded as
  // in step, they are known for folders the user removed here, which go
  // once that is gone too (delete_emptied_folders).
  auto manifest = session.state.manifest->lock();
  for (const QueuedFolderDelete& folder : *narrowed) {
    const auto found = engine.state().items.find(folder.item_id);
    if (found != engine.state().items.end()) manifest->record_folder(folder.path, found->second.revision_id);
  }
  if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the manifest: {}", base::format_error_chain(saved.error()));
  }
}

// The deletes held back for files standing at their places again as
// synced leave the queue: the changes behind them go at once.
void drop_deletes_of_returned_files(engine::SyncEngine& engine, const DaemonSession& session) {
  auto dropped = drop_returned_file_deletes(engine, *session.state.manifest->lock(), *session.state.fs,
                                            session.auth.sync_root);
  if (!dropped) {
    QZ_LOG_WARN(kDaemonLogTarget, "dropping a held-back delete: {}", base::format_error_chain(dropped.error()));
    return;
  }
  for (const std::string& key : *dropped) {
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' is back with the bytes synced there; its delete is dropped", key);
  }
}

// Where the items of the queued deletes are, by mutation id, as the
// drain begins: its first pull may bring a colleague's rename of a folder
// above them, which moves them away from where the user deleted them.
std::map<std::string, std::string> queued_delete_places(const engine::SyncEngine& engine) {
  std::map<std::string, std::string> places;
  const auto& items = engine.state().items;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
    if (deletion == nullptr) continue;
    const auto found = items.find(deletion->item_id);
    if (found != items.end() && !found->second.path.empty()) places.emplace(record.mutation_id, found->second.path.str());
  }
  return places;
}

// The folders the deletes the server took left empty here are recorded
// in step (folders_left_empty.h), as those a taken move left empty are:
// the folder a delete left is looked for where its item was as the drain
// began (`places`) and where the queue had it before the pass.
void record_folders_emptied_by_deletes(const DaemonSession& session, const std::map<std::string, std::string>& places,
                                       const std::vector<QueuedFolderDelete>& folders,
                                       const std::vector<QueuedFileDelete>& files,
                                       const std::vector<std::string>& applied) {
  const auto taken = [&](const std::string& id) { return std::ranges::find(applied, id) != applied.end(); };
  std::vector<std::string> deleted;
  for (const std::string& id : applied) {
    if (const auto place = places.find(id); place != places.end()) deleted.push_back(place->second);
  }
  for (const QueuedFolderDelete& folder : folders) {
    if (taken(folder.mutation_id)) deleted.push_back(folder.path);
  }
  for (const QueuedFileDelete& file : files) {
    if (taken(file.mutation_id)) deleted.push_back(file.path);
  }
  record_folders_left_empty_by_deletes(session.state, session.auth.sync_root, deleted);
}

// The files put back at their places just after the server took their
// deletes are new files here (returned_file_deletes.h).
void keep_files_back_after_their_deletes(const DaemonSession& session, const std::vector<QueuedFileDelete>& deletes,
                                         const std::vector<std::string>& applied) {
  auto manifest = session.state.manifest->lock();
  const std::vector<std::string> back =
      forget_files_back_after_their_deletes(deletes, applied, *manifest, *session.state.fs, session.auth.sync_root);
  if (back.empty()) return;
  for (const std::string& key : back) {
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' stands here again after the server took its delete; it goes up as a new file",
                key);
  }
  if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the manifest: {}", base::format_error_chain(saved.error()));
  }
}

// The item each move of the user's still queued or refused takes, by its
// mutation id.
std::map<std::string, std::string> items_of_moves(const engine::SyncEngine& engine) {
  std::map<std::string, std::string> items;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation)) items.emplace(record.mutation_id, move->item_id);
  }
  for (const store::FailedMutationRecord& record : engine.state().failed_mutations) {
    if (const auto* move = std::get_if<store::MoveRequest>(&record.mutation)) items.emplace(record.mutation_id, move->item_id);
  }
  return items;
}

// The user's moves the server has not taken, as path changes over the item
// map as it is now: those it refused first (kept in the failed list until
// their item's fate is settled), then those queued (QueuedPaths).
std::vector<QueuedPaths::Move> moves_not_taken(engine::SyncEngine& engine) {
  std::vector<QueuedPaths::Move> moves;
  const auto& items = engine.state().items;
  for (const store::FailedMutationRecord& record : engine.state().failed_mutations) {
    const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
    if (move == nullptr) continue;
    const auto item = items.find(move->item_id);
    const auto parent = items.find(move->new_parent_item_id);
    if (item == items.end() || parent == items.end()) continue;
    const std::string folder = parent->second.path.str();
    moves.push_back(QueuedPaths::Move{.mutation_id = record.mutation_id,
                                      .from = item->second.path.str(),
                                      .to = folder.empty() ? move->new_name : folder + "/" + move->new_name});
  }
  std::ranges::copy(QueuedPaths(engine).moves(), std::back_inserter(moves));
  return moves;
}

// The files of `taken` (folder deletes the server took) to go up again
// from here (files_taken_with_folders), looked for where the user's moves
// the server has not taken (`moves_left`, oldest first), which the manifest
// does not follow yet, put them: a rename of the file refused for its item
// gone with the folder is no colleague's delete. A move of the file's own
// item takes it from wherever the item map has the item now (where a
// colleague's move took it into the folder, once the pull showed it).
// Their manifest entries forgotten and saved.
std::vector<std::string> taken_files_to_send_again(engine::SyncEngine& engine, const DaemonSession& session,
                                                   std::span<const QueuedFolderDelete> taken,
                                                   std::span<const QueuedPaths::Move> moves_left) {
  const std::map<std::string, std::string> moved_items = items_of_moves(engine);
  const auto held_at = [&](const std::string& key, const std::string& item_id) -> std::optional<std::string> {
    std::string here = key;
    for (const QueuedPaths::Move& move : moves_left) {
      const auto moved = moved_items.find(move.mutation_id);
      if (moved != moved_items.end() && moved->second == item_id) {
        here = move.to;
      } else if (!move.from.empty() && key_at_or_below(here, move.from)) {
        here = move.to + here.substr(move.from.size());
      }
    }
    auto there = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, here));
    if (!there || !there->has_value() || (**there).type != base::FileType::kRegular) return std::nullopt;
    return here;
  };
  auto manifest = session.state.manifest->lock();
  std::vector<std::string> again = files_taken_with_folders(engine, taken, *manifest, held_at);
  if (again.empty()) return again;
  if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the manifest: {}", base::format_error_chain(saved.error()));
  }
  return again;
}

// The files a colleague moved into a folder just before the server took
// its delete from here, which went with it: this client still has them
// where they were, or where the user's moves the server has not taken put
// them (`moves_left`), and they go up again from there (`again`, their
// manifest entries forgotten and saved). Looked at for the deletes of
// `queued` the pass sent, and for those an earlier run sent that it never
// looked after (`owed`: its pulls after them failed, or it ended), before
// the refusal of a rename of such a file is taken for a colleague's delete.
// The pass's second pull shows what the server deleted; a pass that
// stopped or failed before it pulls here. False when that pull failed, and
// nothing was looked at.
bool files_to_send_again(engine::SyncEngine& engine, const DaemonSession& session,
                         const std::vector<QueuedFolderDelete>& queued, std::span<const QueuedFolderDelete> owed,
                         const engine::SyncPassOutcome& outcome, std::span<const QueuedPaths::Move> moves_left,
                         std::vector<std::string>& again) {
  const engine::SyncPassReport& pass = outcome.report;
  std::vector<QueuedFolderDelete> taken(owed.begin(), owed.end());
  for (const QueuedFolderDelete& deleted : queued) {
    if (std::ranges::find(pass.applied, deleted.mutation_id) != pass.applied.end()) taken.push_back(deleted);
  }
  if (taken.empty()) return true;
  if ((outcome.failure || pass.pending_count > 0) && !pass.pull_stalled) {
    if (auto pulled = engine::pull_changes(engine); !pulled) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "pull after a folder delete: {}", base::format_error_chain(pulled.error()));
      return false;
    }
  }
  again = taken_files_to_send_again(engine, session, taken, moves_left);
  return true;
}

// Whether the queue holds a delete of `item_id`.
bool delete_queued(const engine::SyncEngine& engine, const std::string& item_id) {
  return std::ranges::any_of(engine.state().pending_mutations, [&](const store::PendingMutationRecord& record) {
    const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
    return deletion != nullptr && deletion->item_id == item_id;
  });
}

// Whether the queue holds a delete of `item_id` that was attempted, and the
// item map has the item deleted since: the attempt may be what took it (its
// answer never came), and the delete waits for its next try while the pull
// already shows what it took.
bool attempted_delete_taken(const engine::SyncEngine& engine, const std::string& item_id) {
  const auto item = engine.state().items.find(item_id);
  if (item == engine.state().items.end() || !item->second.deleted) return false;
  return std::ranges::any_of(engine.state().pending_mutations, [&](const store::PendingMutationRecord& record) {
    const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
    return deletion != nullptr && deletion->item_id == item_id && record.attempt_count > 0;
  });
}

// Saves `records` as the folder deletes whose aftermath is to be looked at,
// when they differ from `saved`; what is saved then.
std::vector<SentFolderDelete> keep_sent_folder_deletes(const DaemonSession& session,
                                                       std::vector<SentFolderDelete> saved,
                                                       std::vector<SentFolderDelete> records) {
  if (records == saved) return saved;
  if (auto written = save_sent_folder_deletes(*session.state.fs, session.state.data_dir, records); !written) {
    QZ_LOG_WARN(kDaemonLogTarget, "saving the folder deletes sent: {}", base::format_error_chain(written.error()));
    return saved;
  }
  return records;
}

}  // namespace

std::string mutation_file_name(const AppState& state, const store::PendingMutation& mutation) {
  return std::visit(
      [&](const auto& change) -> std::string {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, store::QueuedUpload>) {
          return file_name_of(change.upload.name);
        } else if constexpr (std::is_same_v<T, store::CreateFolderInput>) {
          return file_name_of(change.name);
        } else if constexpr (std::is_same_v<T, store::MoveRequest>) {
          return file_name_of(change.new_name);
        } else {
          return split_item_path_by_id(state, change.item_id).value_or("a file");
        }
      },
      mutation);
}

DrainReport drain_queue(const DaemonSession& session, const engine::SharedEngine& engine,
                        const WatchBacklog* watcher) {
  DrainReport report;
  std::map<std::string, QueuedUploadInfo> uploads;
  engine::SyncPassOutcome pass;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) {
      report.failure = std::move(held.error());
      report.cycle_error = report.failure->message();
      return report;
    }
    uploads = queued_uploads(**held);
    if (session.state.sync_mode->get() == SyncMode::kMirror) place_uploads_in_folders_not_followed(session, uploads);
    const std::string cursor_before = (*held)->state().cursor;
    give_up_refused_names(**held);
    std::vector<QueuedFolderDelete> folder_deletes;
    std::vector<QueuedFileDelete> file_deletes;
    // The folder deletes whose aftermath is still to be looked at, as saved:
    // the queued ones join them before the pass sends any.
    std::vector<SentFolderDelete> sent;
    // Of those, the ones an earlier run sent whose aftermath it never saw.
    std::vector<QueuedFolderDelete> owed;
    std::map<std::string, std::string> delete_places;
    if (session.state.sync_mode->get() == SyncMode::kMirror) {
      delete_places = queued_delete_places(**held);
      delete_emptied_folders(**held, session, watcher);
      narrow_folder_deletes_now(**held, session, watcher);
      folder_deletes = queued_folder_deletes(**held);
      file_deletes = queued_file_deletes(**held);
      sent = load_sent_folder_deletes(*session.state.fs, session.state.data_dir);
      for (const SentFolderDelete& record : sent) {
        if (!delete_queued(**held, record.item_id)) {
          owed.push_back(QueuedFolderDelete{.mutation_id = {}, .item_id = record.item_id, .path = record.path});
        }
      }
      std::vector<SentFolderDelete> records = sent;
      for (const QueuedFolderDelete& deletion : folder_deletes) {
        const SentFolderDelete record{.item_id = deletion.item_id, .path = deletion.path};
        if (std::ranges::find(records, record) == records.end()) records.push_back(record);
      }
      sent = keep_sent_folder_deletes(session, std::move(sent), std::move(records));
    }
    // In mirror mode the manifest is what the folder is compared with:
    // an upload is in it before the queue forgets it. (On-demand mode
    // records after the drain, where it also converts the files.)
    std::set<std::string> recorded;
    // Where the queued moves take their items, as the folder has them now:
    // the drain's pull may move the item map on.
    std::vector<QueuedPaths::Move> moves;
    if (session.state.sync_mode->get() == SyncMode::kMirror) moves = QueuedPaths(**held).moves();
    const EntriesBeforeMoves entries_before = entries_before_moves(session.state, moves);
    {
      std::optional<MirrorDrainWatch> watching;
      if (session.state.sync_mode->get() == SyncMode::kMirror) {
        watching.emplace(**held, session, uploads, recorded, watcher);
      }
      pass = engine::sync_pass(**held, session.config.retry_policy);
    }
    if (session.state.sync_mode->get() == SyncMode::kMirror) drop_deletes_of_returned_files(**held, session);
    keep_files_back_after_their_deletes(session, file_deletes, pass.report.applied);
    report.items_changed = (*held)->state().cursor != cursor_before || pass.report.applied_count > 0;
    // What the server took before a failure stands as well: its changes
    // left the queue, and nothing else would tell of them. A move whose
    // answer the failure cut off left the queue all the same.
    std::vector<std::string> moved = pass.report.applied;
    if (pass.failure) {
      for (std::string& id : taken_moves(**held, moves)) {
        if (std::ranges::find(moved, id) == moved.end()) moved.push_back(std::move(id));
      }
    }
    record_accepted_moves(session.state, session.auth.sync_root, moves, entries_before, moved, watcher);
    record_folders_emptied_by_deletes(session, delete_places, folder_deletes, file_deletes, pass.report.applied);
    sort_uploads(pass.report, uploads, recorded, report);
    follow_accepted_moves(report.conflicted, moves, pass.report.applied);
    std::vector<QueuedPaths::Move> moves_left;
    std::ranges::copy_if(moves, std::back_inserter(moves_left), [&](const QueuedPaths::Move& move) {
      return std::ranges::find(moved, move.mutation_id) == moved.end();
    });
    if (files_to_send_again(**held, session, folder_deletes, owed, pass, moves_left, report.send_again)) {
      // Looked at: the records of the deletes the server took go.
      std::vector<SentFolderDelete> records = sent;
      std::erase_if(records, [&](const SentFolderDelete& record) {
        return std::ranges::any_of(folder_deletes, [&](const QueuedFolderDelete& deletion) {
          return deletion.item_id == record.item_id &&
                 std::ranges::find(pass.report.applied, deletion.mutation_id) != pass.report.applied.end();
        });
      });
      keep_sent_folder_deletes(session, std::move(sent), std::move(records));
    }
    bool failed_list_changed = false;
    if (drop_overtaken_refusals(**held, pass.report, moves, report.moves_again, report.deleted_places,
                                report.overtaken_keys)) {
      report.overtaken = true;
      failed_list_changed = true;
    }
    if (!pass.failure && drop_earlier_overtaken_refusals(session, **held, report.overtaken_keys)) {
      report.overtaken = true;
      failed_list_changed = true;
    }
    // The server kept the bytes of a file whose move it refused, its item
    // deleted, as a copy where the item was: not where the user has them.
    for (ConflictedUploadRecord& conflicted : report.conflicted) {
      conflicted.moved_from_deleted = std::ranges::any_of(
          report.deleted_places, [&](const PlaceOfDeleted& place) { return place.here == conflicted.path; });
    }
    const bool moved_aside =
        !pass.failure && session.state.sync_mode->get() == SyncMode::kMirror &&
        move_refused_names_aside(**held, session, pass.report, moves, entries_before, report.conflicted);
    failed_list_changed = failed_list_changed || moved_aside;
    // Looking for a taken name may have pulled, or moved an item.
    report.items_changed = report.items_changed || moved_aside || (*held)->state().cursor != cursor_before;
    if (failed_list_changed) {
      if (auto saved = (*held)->persist_state(); !saved) {
        QZ_LOG_WARN(kDaemonLogTarget, "saving the failed list: {}", base::format_error_chain(saved.error()));
      }
    }
    if (pass.failure) report.unverified_uploads = verify_gone_uploads(**held, uploads, pass.report.uploaded, report);
    report.queue_len = (*held)->state().pending_mutations.size();
    const auto& queue = (*held)->state().pending_mutations;
    report.due_now = !queue.empty() && (!queue.front().next_attempt_at_ms ||
                                        *queue.front().next_attempt_at_ms <= session.state.clock->now_ms());
  }

  if (pass.failure) {
    QZ_LOG_WARN(kDaemonLogTarget, "queue drain error: {}", base::format_error_chain(*pass.failure));
    report.cycle_error = pass.failure->message();
    report.failure = std::move(pass.failure);
    return report;
  }
  AppHandle& app = *session.app;
  const AppState& state = session.state;
  const engine::SyncPassReport& done = pass.report;
  if (done.applied_count > 0) QZ_LOG_INFO(kDaemonLogTarget, "applied {} mutation(s)", done.applied_count);
  for (const std::string& id : done.applied) {
    auto upload = uploads.find(id);
    if (upload == uploads.end()) continue;
    emit_activity(app, state, ActivityKind::kUploadedLocal, file_name_of(upload->second.name), std::nullopt,
                  /*is_mine=*/true);
  }
  for (const engine::MutationOutcome& given_up : done.terminal) {
    QZ_LOG_ERROR(kDaemonLogTarget, "mutation {} terminal: {}", given_up.mutation_id, given_up.last_error);
    emit_activity(app, state, ActivityKind::kSyncError, mutation_file_name(state, given_up.mutation),
                  placement_error_message(given_up.last_error), /*is_mine=*/false);
  }
  for (const engine::MutationOutcome& retried : done.retryable) {
    QZ_LOG_WARN(kDaemonLogTarget, "mutation {} retryable (attempt {}): {}", retried.mutation_id,
                retried.attempt_count, retried.last_error);
  }
  if (!done.terminal.empty()) report.cycle_error = shown_failure_text(done.terminal.back().last_error);
  if (done.pull_stalled) {
    QZ_LOG_WARN(kDaemonLogTarget, "the change feed stalled; local changes went up all the same: {}", *done.pull_stalled);
    report.pull_stalled = true;
    if (!report.cycle_error) report.cycle_error = *done.pull_stalled;
  }
  return report;
}

std::vector<std::string> look_after_folder_deletes_taken(const DaemonSession& session,
                                                         const engine::SharedEngine& engine, bool caught_up) {
  if (session.state.sync_mode->get() != SyncMode::kMirror) return {};
  std::vector<SentFolderDelete> sent = load_sent_folder_deletes(*session.state.fs, session.state.data_dir);
  if (sent.empty()) return {};
  auto held = engine.lock(session.stop_token());
  if (!held) return {};
  std::vector<QueuedFolderDelete> owed;
  for (const SentFolderDelete& record : sent) {
    if (!delete_queued(**held, record.item_id) || attempted_delete_taken(**held, record.item_id)) {
      owed.push_back(QueuedFolderDelete{.mutation_id = {}, .item_id = record.item_id, .path = record.path});
    }
  }
  if (owed.empty()) return {};
  std::vector<std::string> again = taken_files_to_send_again(**held, session, owed, moves_not_taken(**held));
  if (caught_up) {
    std::vector<SentFolderDelete> records = sent;
    std::erase_if(records, [&](const SentFolderDelete& record) { return !delete_queued(**held, record.item_id); });
    keep_sent_folder_deletes(session, std::move(sent), std::move(records));
  }
  return again;
}

}  // namespace quenzil::app
