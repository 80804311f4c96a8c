#include "app/src/daemon/local_change_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/activity/activity_event.h"
#include "app/src/apply/conflict_keeping.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/apply/mirror_files.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/files_moved_with_folder.h"
#include "app/src/daemon/folders_left_empty.h"
#include "app/src/daemon/place_of_deleted.h"
#include "app/src/daemon/recorded_bytes.h"
#include "app/src/daemon/refused_names.h"
#include "app/src/daemon/untracked_discovery.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/mirror_uploads/server_folders.h"
#include "app/src/state_services/session_files.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/refusal_records.h"
#include "base/log/log.h"
#include "base/sha256.h"
#include "base/utf8/decode.h"
#include "sync-client/src/engine/folder_create.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

namespace {

namespace fs = std::filesystem;

// What became of one record. kMoved: a removed path turned out to be the
// old name of a move, queued as the move of its item.
enum class Outcome : uint8_t { kNotQueued, kQueued, kMoved };

std::string slashed(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The live item at `path` in the folder: where the queued moves take it,
// as the user moved it already.
const store::LocalItemState* live_item(engine::SyncEngine& engine, std::string_view path) {
  const std::optional<std::string> id = QueuedPaths(engine).live_item_at(path);
  return id ? &engine.state().items.at(*id) : nullptr;
}

// The file a record handed over, for the failure memory.
struct HandedOver {
  fs::path path;
  std::string key;
};

bool is_plain_folder(const DaemonSession& session, const fs::path& path) {
  auto found = session.state.fs->link_info(path);
  return found && *found && (*found)->type == base::FileType::kFolder;
}

bool exists(const DaemonSession& session, const fs::path& path) {
  auto info = session.state.fs->info(path);
  return info && info->has_value();
}

bool below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<fs::path> move_hidden_to(const DaemonSession& session, const engine::SharedEngine& engine,
                                       const fs::path& path, std::string_view target);

// A folder left behind a colleague's move (folders_moved_away) is done with
// once it is gone from here: its note goes.
void forget_folders_moved_away_gone(const DaemonSession& session) {
  std::erase_if(*session.state.folders_moved_away->lock(), [&](const auto& note) {
    return !exists(session, local_path_for_key(session.auth.sync_root, note.first));
  });
}

base::Status queue_held_move(engine::SyncEngine& engine, store::MoveRequest move, std::string_view to);
base::Status drop_failed_moves_of(engine::SyncEngine& engine, const std::string& item_id);

// Where a new file at `key` goes when it stands in a folder the folder's
// pass left behind a colleague's move of it (folders_moved_away): the same
// place below where the server has the folder now. None when `key` is in
// no such folder, or the server has a folder at the old path again or the
// moved one no more (the note then goes).
std::optional<std::string> in_folder_moved_away(const DaemonSession& session, const engine::SharedEngine& engine,
                                                std::string_view key) {
  std::optional<std::pair<std::string, std::string>> note;
  {
    const auto notes = session.state.folders_moved_away->lock();
    for (const auto& [folder, item_id] : *notes) {
      if (below(key, folder) && (!note || folder.size() > note->first.size())) note.emplace(folder, item_id);
    }
  }
  if (!note) return std::nullopt;
  std::optional<std::string> there;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) return std::nullopt;
    const auto& items = (*held)->state().items;
    const auto found = items.find(note->second);
    if (live_item(**held, note->first) == nullptr && found != items.end() && !found->second.deleted &&
        !found->second.path.empty()) {
      there = found->second.path + std::string(key.substr(note->first.size()));
    }
  }
  if (!there) session.state.folders_moved_away->lock()->erase(note->first);
  return there;
}

// Whether the new file at `path` is the one the folder's pass brought down
// at `there` (where a folder left behind a colleague's move of it is now)
// for the live item there: that file holds, unedited, the bytes the
// manifest records there at the item's revision, and so does this one.
// It came down before into the folder as it was, and the run that placed
// it ended before recording it. Blocking; the engine's lock for the look.
bool came_down_there_already(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path,
                             const std::string& there) {
  std::optional<ManifestEntry> entry;
  {
    const auto manifest = session.state.manifest->lock();
    if (auto found = manifest->entries.find(there); found != manifest->entries.end()) entry = found->second;
  }
  if (!entry || entry->sha256.text().empty()) return false;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) return false;
    const store::LocalItemState* item = live_item(**held, there);
    if (item == nullptr || item->revision_id != entry->revision_id) return false;
  }
  if (!holds_recorded_bytes(*session.state.fs, session.auth.sync_root, there, *entry)) return false;
  auto file = open_local_file(*session.state.fs, path);
  if (!file || !*file) return false;
  auto digest = digest_local_file(**file, path);
  return digest && same_hash(digest->sha256, entry->sha256);
}

// Removes the file at `path`, and the folders above it this empties that
// the server has no live folder at, hidden from the watcher.
bool remove_hidden(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path) {
  base::FileSystem& files = *session.state.fs;
  OwnWriteWindow hidden(session.state);
  hidden.add(path);
  hidden.add(path.parent_path());
  if (auto removed = files.remove(path); !removed) {
    QZ_LOG_WARN(kDaemonLogTarget, "could not remove '{}': {}", path.string(),
                base::format_error_chain(removed.error()));
    return false;
  }
  remove_emptied_folders(
      files, session.auth.sync_root, path.parent_path(),
      [&](const std::string& folder) { return live_item_at_path(engine, folder); },
      [&](const fs::path& folder) { hidden.add(folder); });
  hidden.close_after_quiet_period();
  forget_folders_moved_away_gone(session);
  return true;
}

// The note in gone_before_server_moves of the file at `key`, settled.
void forget_note_of_gone_before(const AppState& state, const std::string& key) {
  if (auto saved = forget_gone_before_server_move(state, key); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to save the files gone before the server's moves: {}",
                base::format_error_chain(saved.error()));
  }
}

// The manifest entry at `from` of a synced file the folder's pass left
// behind a colleague's move for the user's changes of it
// (gone_before_server_moves), carried to `to` with the file: there it is
// the item's, and the revision synced here the base of its next one. Left
// at `from`, the edited file would meet the item at `to` as a stranger's
// and never go up.
void carry_entry_left_behind(const AppState& state, const std::string& from, const std::string& to) {
  std::optional<std::string> revision;
  {
    const auto gone = state.gone_before_server_moves->lock();
    if (const auto found = gone->find(from); found != gone->end()) revision = found->second;
  }
  if (!revision) return;
  {
    auto manifest = state.manifest->lock();
    const auto found = manifest->entries.find(from);
    if (found == manifest->entries.end() || found->second.revision_id != *revision || manifest->entries.contains(to)) {
      return;
    }
    const ManifestEntry entry = found->second;
    manifest->forget(from);
    manifest->record(to, entry.revision_id, entry.sha256);
    if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
    }
  }
  forget_note_of_gone_before(state, from);
}

// A file at `path` in a folder a colleague moved, left behind by the
// folder's pass (in_folder_moved_away), goes where the folder is now,
// hidden from the watcher, and up from there: made again here, the old
// folder would come back on the server. The note of the folder goes with
// the folder; a synced file the pass left there for the user's edit takes
// its manifest entry along.
void move_to_folder_moved_away(const DaemonSession& session, const engine::SharedEngine& engine, fs::path& path,
                               std::string& key) {
  const std::optional<std::string> there = in_folder_moved_away(session, engine, key);
  if (!there) return;
  const std::optional<fs::path> moved = move_hidden_to(session, engine, path, *there);
  if (!moved) return;
  QZ_LOG_INFO(kDaemonLogTarget, "'{}' is new in a folder moved on the server; it goes to '{}'", key, *there);
  carry_entry_left_behind(session.state, key, *there);
  path = *moved;
  key = *there;
}

// What the manifest says this client synced at `key`: the entry of a file,
// and whether anything below `key` (a folder) was synced.
struct SyncedHere {
  std::optional<ManifestEntry> entry;
  bool below = false;
};

SyncedHere synced_here(const AppState& state, std::string_view key) {
  SyncedHere out;
  const auto manifest = state.manifest->lock();
  if (auto found = manifest->entries.find(key); found != manifest->entries.end()) out.entry = found->second;
  const std::string prefix = std::string(key) + "/";
  for (const auto& [path, entry] : manifest->entries) {
    if (path.starts_with(prefix)) {
      out.below = true;
      break;
    }
  }
  return out;
}

// The queued upload of a new file (no item yet) to `key`, if one waits.
std::optional<std::string> queued_new_file_upload(engine::SyncEngine& engine, std::string_view key) {
  const size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const store::LocalItemState* folder = live_item(engine, key.substr(0, slash));
  if (folder == nullptr) return std::nullopt;
  auto id = engine.queued_upload_to(folder->item_id, key.substr(slash + 1));
  if (!id) return std::nullopt;
  for (const auto& record : engine.state().pending_mutations) {
    if (record.mutation_id != *id) continue;
    const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
    if (upload != nullptr && !upload->upload.item_id) return id;
  }
  return std::nullopt;
}

// Takes the queued changes `drop` says so of out of the queue (their stored
// content goes with the save); whether any went.
base::Result<bool> drop_queued(engine::SyncEngine& engine,
                               const std::function<bool(const store::PendingMutationRecord&)>& drop) {
  auto& queue = engine.pending_mutations();
  const size_t before = queue.size();
  std::erase_if(queue, drop);
  if (queue.size() == before) return false;
  QZ_TRY_VOID(engine.persist_state());
  return true;
}

// The queued upload of a new file to `key`, if one waits, out of the queue;
// whether one went. `moved_away`: where `key` stands on the server now, in
// a folder the folder's pass left behind a colleague's move of it
// (in_folder_moved_away); the upload waits for the folder there.
base::Result<bool> drop_new_file_upload(engine::SyncEngine& engine, std::string_view key,
                                        const std::optional<std::string>& moved_away = std::nullopt) {
  std::optional<std::string> upload = queued_new_file_upload(engine, key);
  if (!upload && moved_away) upload = queued_new_file_upload(engine, *moved_away);
  if (!upload) return false;
  QZ_TRY_VOID(drop_queued(engine, [&](const auto& record) { return record.mutation_id == *upload; }));
  return true;
}

// The new file at `path` (key `key`), whose name at `there` (where a folder
// left behind a colleague's move of it is now) is held here by a file and
// on the server by the live file item there, whose bytes it does not hold
// (came_down_there_already failed), goes under this client's conflicted-copy
// name beside that file, free here and among the server's items, hidden
// from the watcher, as the folder's pass keeps a file of its own bytes that
// it meets at an item's name: `path` and `key` then name it there, and the
// user is told of the conflict. Whether it went.
// Nothing moves for a file the manifest records at `key`, a folder item or
// none there, a free name there (the file goes there, and the pass meets
// it), a waiting upload of a new file to that name (the server's answer
// keeps it as the copy, and the folder's pass brings the file along under
// the copy's name) or a failed move. Blocking; the engine's lock for the
// look.
bool keep_beside_file_there(const DaemonSession& session, const engine::SharedEngine& engine, fs::path& path,
                            std::string& key, const std::string& there) {
  if (session.state.manifest->lock()->entries.contains(key)) return false;
  const fs::path& root = session.auth.sync_root;
  const fs::path there_path = local_path_for_key(root, there);
  if (auto held_here = session.state.fs->link_info(there_path); !held_here || !*held_here) return false;
  std::string item_id;
  std::string revision_id;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) return false;
    const store::LocalItemState* item = live_item(**held, there);
    if (item == nullptr || is_folder_revision(item->revision_id) || queued_new_file_upload(**held, there)) {
      return false;
    }
    item_id = item->item_id;
    revision_id = item->revision_id;
  }
  const fs::path copy = local_conflict_copy_path(session.state, there_path, [&](const fs::path& candidate) {
    const std::optional<std::string> taken = relative_key(root, candidate);
    return !taken || live_item_at_path(engine, *taken);
  });
  std::optional<std::string> copy_key = relative_key(root, copy);
  if (!copy_key) return false;
  std::optional<fs::path> moved = move_hidden_to(session, engine, path, *copy_key);
  if (!moved) return false;
  QZ_LOG_INFO(kDaemonLogTarget,
              "'{}' is new in a folder moved on the server, where a file holds its name; it goes to '{}' as the "
              "conflicted copy",
              key, *copy_key);
  record_kept_conflict(session.state, item_id, there, revision_id, *moved);
  if (auto saved = save_conflicts(*session.state.fs, *session.state.conflicts->lock(), session.state.data_dir);
      !saved) {
    QZ_LOG_WARN("quenzil_tauri_lib::conflict", "failed to persist conflict store: {}",
                base::format_error_chain(saved.error()));
  }
  path = std::move(*moved);
  key = std::move(*copy_key);
  return true;
}

// A synced file at `path` with the very bytes synced at `key`, while the
// delete of the item at `key` still waits: back at its place after its
// removal's record queued the delete (renamed away and straight back, say,
// the watcher having reported the first rename as a removal and a new
// file), or moved there by the user as the start-up look found it gone
// (the record of the move coming after the delete that look queued).
// Nothing of it was gone for the server, so the delete goes; sent, it
// would take the file away, and its bytes, being those synced, would never
// go up again, or the move would be refused and the moved file taken away.
base::Status drop_delete_of_returned_file(const DaemonSession& session, const engine::SharedEngine& engine,
                                          const fs::path& path, std::string_view key) {
  std::string item_id;
  std::string synced_key;
  std::optional<std::string> deleted_revision;
  bool delete_waits = false;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* item = live_item(*held, key);
    if (item == nullptr || item->item_id.empty() || is_folder_revision(item->revision_id)) return {};
    for (const auto& record : held->state().pending_mutations) {
      const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
      if (queued == nullptr || queued->item_id != item->item_id) continue;
      delete_waits = true;
      deleted_revision = queued->expected_revision;
    }
    if (!delete_waits) return {};
    item_id = item->item_id;
    synced_key = item->path;
  }
  const SyncedHere synced = synced_here(session.state, synced_key);
  if (!synced.entry || synced.entry->sha256.text().empty() ||
      (deleted_revision && synced.entry->revision_id != *deleted_revision)) {
    return {};
  }
  const base::Result<std::string> now_there = local_file_sha256_hex(*session.state.fs, path);
  if (!now_there || !same_hash(*now_there, synced.entry->sha256)) return {};
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  QZ_TRY(const bool dropped, drop_queued(*held, [&](const store::PendingMutationRecord& record) {
    const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
    return queued != nullptr && queued->item_id == item_id && queued->expected_revision == deleted_revision;
  }));
  if (dropped) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "a file holds the bytes synced at '{}'; its queued delete is dropped", key);
  }
  return {};
}

// The new folder at `key` (at `path`) as the synced folder whose removal's
// record queued its delete, not sent yet: the watcher read a move of the
// folder as its removal and a new folder (the two halves of the rename read
// apart, or the folder moved out of the sync folder and back under another
// name). It is that folder when it holds every file synced in it at the
// same places, one at least with the very bytes synced there; its delete
// then gives way to a move of its item to `key`, which takes along what a
// colleague put in it that this client never had. Sent, the delete took
// that from the server too, the folder going up again as new beside it.
// True when the move was queued.
base::Result<bool> move_instead_of_folder_delete(const DaemonSession& session, const engine::SharedEngine& engine,
                                                 const fs::path& path, std::string_view key) {
  struct Removed {
    std::string mutation_id;
    std::string item_id;
    std::string revision_id;
    std::string synced_at;  // where the manifest has the folder
    std::string here;       // where it was here, the user's queued moves made
  };
  std::vector<Removed> removed;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    if (live_item(*held, key) != nullptr) return false;
    const QueuedPaths queued_paths(*held);
    for (const store::PendingMutationRecord& record : held->state().pending_mutations) {
      const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
      if (deletion == nullptr || record.attempt_count > 0) continue;
      const auto found = held->state().items.find(deletion->item_id);
      if (found == held->state().items.end() || found->second.deleted ||
          !is_folder_revision(found->second.revision_id)) {
        continue;
      }
      const std::string at = found->second.path.str();
      std::string here = queued_paths.after(at);
      if (at.empty() || here == key || below(key, here) || below(here, key)) continue;
      removed.push_back(
          Removed{record.mutation_id, deletion->item_id, found->second.revision_id.str(), at, std::move(here)});
    }
  }
  for (const Removed& folder : removed) {
    if (exists(session, local_path_for_key(session.auth.sync_root, folder.here))) continue;
    std::vector<std::pair<std::string, ManifestEntry>> synced;
    {
      const auto manifest = session.state.manifest->lock();
      for (const auto& [at, entry] : manifest->entries) {
        if (below(at, folder.synced_at) && !entry.sha256.text().empty()) {
          synced.emplace_back(std::string(key) + std::string(at).substr(folder.synced_at.size()), entry);
        }
      }
    }
    if (synced.empty()) continue;
    const bool all_here = std::ranges::all_of(synced, [&](const auto& file) {
      auto info = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, file.first));
      return info && info->has_value() && (**info).type == base::FileType::kRegular;
    });
    if (!all_here || std::ranges::none_of(synced, [&](const auto& file) {
          return holds_recorded_bytes(*session.state.fs, session.auth.sync_root, file.first, file.second);
        })) {
      continue;
    }
    QZ_TRY(const bool queued, queue_local_move(session, engine, folder.item_id, folder.revision_id, key));
    if (!queued) return false;
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    QZ_TRY_VOID(drop_queued(*held, [&](const auto& record) { return record.mutation_id == folder.mutation_id; }));
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is the folder removed from '{}'; its delete gives way to a move there",
                 path.string(), folder.here);
    return true;
  }
  return false;
}

// A file goes to the local change handling, a folder is made on the server.
base::Result<Outcome> hand_over(const DaemonSession& session, const engine::SharedEngine& engine,
                                const fs::path& changed, std::string_view changed_key,
                                std::optional<HandedOver>& handed) {
  fs::path path = changed;
  std::string key(changed_key);
  const bool folder = is_plain_folder(session, path);
  if (!folder) follow_folder_moved_away(session, engine, path, key);
  handed = HandedOver{path, key};
  if (!folder) QZ_TRY_VOID(drop_delete_of_returned_file(session, engine, path, key));
  if (folder) {
    QZ_TRY(const bool moved, move_instead_of_folder_delete(session, engine, path, key));
    if (moved) return Outcome::kMoved;
  }
  QZ_TRY(const bool done, folder ? make_server_folder(session, engine, path, key)
                                 : hand_over_local_file(session, engine, path, key));
  return done ? Outcome::kQueued : Outcome::kNotQueued;
}

// The path of the item `item_id`, if the engine knows it.
std::optional<std::string> path_of(const engine::SyncEngine& engine, const std::string& item_id) {
  const auto found = engine.state().items.find(item_id);
  if (found == engine.state().items.end()) return std::nullopt;
  return found->second.path;
}

// A queued upload of a new file, with the key of the path it goes to.
struct WaitingUpload {
  std::string mutation_id;
  std::string parent_item_id;
  std::string name;
  std::string key;
};

// The queued upload of a new file that holds `synced` (the bytes this
// client synced of a file the user removed at `removed_key`), while that
// new file is still in the folder: the removed file, moved there. A file
// moved into a folder made just before is found by the watcher's listing
// of the folder, as a new file, and its old name, whose new one came
// before the folder was watched, is reported removed. One of the same
// name first. None for empty bytes, which tell nothing of where a file
// came from.
std::optional<WaitingUpload> upload_of_moved_file(const DaemonSession& session, engine::SyncEngine& engine,
                                                  const QueuedPaths& queued_paths, const ManifestHash& synced,
                                                  std::string_view removed_key) {
  if (synced.text().empty() || same_hash(base::sha256_hex({}), synced)) return std::nullopt;
  const std::string name = file_name_of(removed_key);
  std::optional<WaitingUpload> found;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* queued = std::get_if<store::QueuedUpload>(&record.mutation);
    if (queued == nullptr || queued->upload.item_id) continue;
    if (!same_hash(store::queued_content_sha256(*queued), synced)) continue;
    const std::optional<std::string> folder = path_of(engine, queued->upload.parent_item_id);
    if (!folder || folder->empty()) continue;
    const std::string key = queued_paths.after(*folder) + "/" + queued->upload.name;
    if (!exists(session, local_path_for_key(session.auth.sync_root, key))) continue;
    if (found && found->name == name) continue;
    found = WaitingUpload{record.mutation_id, queued->upload.parent_item_id, queued->upload.name, key};
  }
  return found;
}

// The folder item that `key` goes into: the live item at its folder's path,
// made on the server where the item map lacks it below its top-level folder
// (find_or_make_server_folder). A key at the top of the sync folder goes
// into the item whose path is empty.
base::Result<std::optional<std::string>> folder_for(const DaemonSession& session,
                                                    const engine::SharedEngine& engine, std::string_view key) {
  const size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* top = live_item(*held, "");
    return top ? std::optional(top->item_id) : std::nullopt;
  }
  return find_or_make_server_folder(session.state, engine, key.substr(0, slash), session.stop_token());
}

// The revisions the manifest recorded at `from` and below it, each with
// the rest of its path after `from` ("" for `from` itself).
std::vector<std::pair<std::string, std::string>> synced_revisions(const AppState& state, std::string_view from) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto manifest = state.manifest->lock();
  for (const auto& [path, entry] : manifest->entries) {
    if (entry.revision_id.empty()) continue;
    if (path == from) out.emplace_back("", entry.revision_id);
    if (below(path, from)) out.emplace_back(path.substr(from.size()), entry.revision_id);
  }
  return out;
}

// The revisions of the synced files at `from` and below it that the
// folder's pass found gone while the server had moved their items, each
// with the rest of its path after `from`. They stay for the session: a
// folder's delete comes as a record of each file and one of the folder,
// and each finds its item by them.
std::vector<std::pair<std::string, std::string>> gone_before_server_moves(const AppState& state,
                                                                          std::string_view from) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto gone = state.gone_before_server_moves->lock();
  for (const auto& [path, revision] : *gone) {
    if (path == from || below(path, from)) out.emplace_back(path.substr(from.size()), revision);
  }
  return out;
}

// The folder part of `path`, "" for a name alone.
std::string_view folder_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The live item that stood at `from` when this client last synced it and
// that the server has since put elsewhere: found by a revision the manifest
// recorded there or below it (a folder's files tell where the folder went,
// each by the folders above it: a file renamed in its folder, by this
// client's own move sent before it stopped, is still in that folder);
// none when nothing of it is found unchanged. The caller takes it only
// while nothing this folder has at the item's new path may be the item
// (may_be_here_already).
const store::LocalItemState* moved_on_the_server(engine::SyncEngine& engine, std::string_view from,
                                                 const std::vector<std::pair<std::string, std::string>>& synced) {
  if (synced.empty()) return nullptr;
  std::map<std::string_view, const store::LocalItemState*> by_revision;
  for (const auto& [rest, revision] : synced) by_revision.emplace(revision, nullptr);
  for (const auto& [id, item] : engine.state().items) {
    if (item.deleted || item.path.empty()) continue;
    if (auto found = by_revision.find(item.revision_id); found != by_revision.end()) found->second = &item;
  }
  // A folder only when every file of it found unchanged went to the same
  // place: files a colleague moved out one by one move no folder.
  std::optional<std::string_view> folder_there;
  for (const auto& [rest, revision] : synced) {
    const store::LocalItemState* item = by_revision.at(revision);
    if (item == nullptr) continue;
    if (rest.empty()) return item->path == from ? nullptr : item;
    const std::string_view rest_folder = folder_part(rest);
    const std::string_view item_folder = folder_part(item->path);
    if (!item_folder.ends_with(rest_folder)) return nullptr;
    const std::string_view there = item_folder.substr(0, item_folder.size() - rest_folder.size());
    if (there == from || there.empty() || (folder_there && *folder_there != there)) return nullptr;
    folder_there = there;
  }
  if (!folder_there) return nullptr;
  const store::LocalItemState* folder = live_item(engine, *folder_there);
  return folder != nullptr && !folder->item_id.empty() ? folder : nullptr;
}

// Whether the live file `item` the server has at a renamed file's old name
// now is another item than the one this client synced there: the revision
// the manifest recorded at that name (`synced`, by the rest of its path)
// is another live item's now, a colleague having moved the synced file
// away and `item` onto the freed name.
bool another_item_took_the_name(engine::SyncEngine& engine, const store::LocalItemState& item,
                                const std::vector<std::pair<std::string, std::string>>& synced) {
  const auto own = std::ranges::find_if(synced, [](const auto& entry) { return entry.first.empty(); });
  if (own == synced.end() || own->second == item.revision_id) return false;
  return std::ranges::any_of(engine.state().items, [&](const auto& entry) {
    const store::LocalItemState& other = entry.second;
    return other.item_id != item.item_id && !other.deleted && !other.path.empty() &&
           other.revision_id == own->second;
  });
}

// The note of a file the user moved to `key` into a folder a colleague
// deleted meanwhile, gone from there before this client heard the server
// refuse the move (move_again): the item, and the revision the user had.
// Taken: the record of the delete there is the one it waits for.
std::optional<std::pair<std::string, std::string>> take_refused_move(const AppState& state, const std::string& key) {
  auto notes = state.refused_moves_gone_here->lock();
  auto found = notes->find(key);
  if (found == notes->end()) return std::nullopt;
  auto note = std::move(found->second);
  notes->erase(found);
  return note;
}

// The live file the server kept at its place when it refused the user's
// move of it, `refused` (take_refused_move), while nothing is at that place
// here: the user's delete at the new place takes it there. None otherwise.
const store::LocalItemState* kept_by_refused_move(const DaemonSession& session, engine::SyncEngine& engine,
                                                  const std::optional<std::pair<std::string, std::string>>& refused) {
  if (!refused) return nullptr;
  const auto found = engine.state().items.find(refused->first);
  if (found == engine.state().items.end()) return nullptr;
  const store::LocalItemState& item = found->second;
  if (item.deleted || item.path.empty() || is_folder_revision(item.revision_id) ||
      exists(session, local_path_for_key(session.auth.sync_root, item.path))) {
    return nullptr;
  }
  return &item;
}

// Where the user's rename of `from` to `to`, inside the folder `from` is
// in, takes the item a colleague moved to `moved_to` under the same name
// with that folder (or one above it) meanwhile: the same place inside the
// folder where the server has it now. Sent to `to`, the item would leave
// the colleague's folder for one made again under the old name, which the
// folder's pass could then no longer follow here. `to` itself when the
// colleague renamed the item, the folder is still on the server where it
// was, or the server deleted it (one of `deleted_kept`: the colleague
// moved the item out of it on its own), or the user took the item out of
// the folder.
std::string inside_folder_moved_meanwhile(engine::SyncEngine& engine, std::string_view from, std::string_view to,
                                          std::string_view moved_to, const std::set<std::string>& deleted_kept) {
  const std::vector<std::string_view> from_names = key_names(from);
  const std::vector<std::string_view> moved_names = key_names(moved_to);
  if (from_names.size() < 2 || shared_key_tail(from_names, moved_names) == 0) return std::string(to);
  const std::string folder = joined_key_names(from_names, from_names.size() - 1);
  if (!below(to, folder) || live_item(engine, folder) != nullptr || deleted_kept.contains(folder)) {
    return std::string(to);
  }
  return joined_key_names(moved_names, moved_names.size() - 1) + std::string(to.substr(folder.size()));
}

// The file at `path` goes to `target`, hidden from the watcher, with the
// folders it needs there; the folders it leaves empty go, unless the
// server has them. Where it is now, or none when it stays (a thing already
// at `target`, a link on the way, a failed rename).
std::optional<fs::path> move_hidden_to(const DaemonSession& session, const engine::SharedEngine& engine,
                                       const fs::path& path, std::string_view target) {
  const fs::path& root = session.auth.sync_root;
  base::FileSystem& files = *session.state.fs;
  auto there = checked_local_path_for_key(root, target);
  if (!there || !refuse_links_on_the_way(files, root, *there, target)) return std::nullopt;
  auto taken = files.link_info(*there);
  if (!taken || *taken) return std::nullopt;
  OwnWriteWindow hidden(session.state);
  hidden.add(path);
  hidden.add(*there);
  hidden.add(there->parent_path());
  hidden.add(path.parent_path());
  if (auto made = make_parent_folders(files, root, *there); !made) return std::nullopt;
  if (auto moved = files.rename(path, *there); !moved) {
    QZ_LOG_WARN(kDaemonLogTarget, "could not move '{}' to '{}', where its folder is on the server: {}",
                path.string(), target, base::format_error_chain(moved.error()));
    return std::nullopt;
  }
  base::ignore_result(files.sync_folder(there->parent_path()));
  remove_emptied_folders(files, root, path.parent_path(),
                         [&](const std::string& folder) { return live_item_at_path(engine, folder); });
  hidden.close_after_quiet_period();
  forget_folders_moved_away_gone(session);
  return *there;
}

// The file the user renamed to `to_path` in a folder a colleague moved
// meanwhile (inside_folder_moved_meanwhile) goes here where its move takes
// it on the server, `target` (move_hidden_to); its manifest entry,
// recorded at `synced_from`, goes to where the server has the item now,
// `server_path`, as the folder's pass records a colleague's move, so that
// the server's answer to the move takes it on to `target`. Left behind,
// the file is not where the folder's pass follows the item, and it would
// go up again into the old folder made anew.
void follow_folder_moved_meanwhile(const DaemonSession& session, const engine::SharedEngine& engine,
                                   std::string_view synced_from, std::string_view server_path,
                                   const fs::path& to_path, std::string_view target) {
  if (!move_hidden_to(session, engine, to_path, target)) return;
  {
    auto manifest = session.state.manifest->lock();
    if (const auto found = manifest->entries.find(synced_from); found != manifest->entries.end()) {
      const ManifestEntry entry = found->second;
      manifest->forget(synced_from);
      manifest->record(server_path, entry.revision_id, entry.sha256);
      if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
        QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
      }
    }
  }
  QZ_LOG_INFO(kDaemonLogTarget, "'{}' was renamed here in a folder moved on the server; it goes to '{}'",
              synced_from, target);
}

// The record of a synced file the user deleted at `key` in a folder that
// went elsewhere here before the record came (set aside under a free name
// on a colleague's taken one, noted with the revision synced in
// gone_before_server_moves), while the colleague's file, which the folder's
// pass brought down, stands at `key` now: the delete takes the item where
// its folder went, at that revision, and the colleague's file stays. None
// when it is not so: the record goes the usual way.
base::Result<std::optional<Outcome>> delete_of_file_gone_before(const DaemonSession& session,
                                                                const engine::SharedEngine& engine,
                                                                const std::string& key) {
  std::optional<std::string> revision;
  {
    const auto gone = session.state.gone_before_server_moves->lock();
    if (const auto found = gone->find(key); found != gone->end()) revision = found->second;
  }
  if (!revision) return std::nullopt;
  const SyncedHere synced = synced_here(session.state, key);
  Outcome outcome = Outcome::kNotQueued;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* here = live_item(*held, key);
    if (here == nullptr || here->revision_id == *revision || !synced.entry ||
        synced.entry->revision_id != here->revision_id.str()) {
      return std::nullopt;
    }
    const store::LocalItemState* item = moved_on_the_server(*held, key, {{"", *revision}});
    if (item == nullptr || is_folder_revision(item->revision_id) ||
        exists(session, local_path_for_key(session.auth.sync_root, item->path))) {
      return std::nullopt;
    }
    const bool queued_already = std::ranges::any_of(held->state().pending_mutations, [&](const auto& record) {
      const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
      return queued != nullptr && queued->item_id == item->item_id;
    });
    if (!queued_already) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was deleted here before its folder went to where the server has it, '{}'",
                   key, item->path);
      QZ_TRY_VOID(held->enqueue_mutation(store::DeleteRequest{item->item_id, *revision}));
      outcome = Outcome::kQueued;
    }
  }
  // Saved once the engine is let go: the note is settled by the delete.
  forget_note_of_gone_before(session.state, key);
  return outcome;
}

// Whether the file at `there`, where a colleague moved `item` unedited
// since this client synced it as `synced`, holds other bytes than those
// synced: another file, not the item's (one of the user's folder, renamed
// onto the name the colleague's folder took, brought it there).
bool other_file_stands(const DaemonSession& session, const store::LocalItemState& item,
                       const std::optional<ManifestEntry>& synced, const fs::path& there) {
  if (!synced || synced->sha256.text().empty() || synced->revision_id != item.revision_id.str() ||
      is_folder_revision(item.revision_id)) {
    return false;
  }
  const base::Result<std::string> now_there = local_file_sha256_hex(*session.state.fs, there);
  return now_there && !same_hash(*now_there, synced->sha256);
}

// `renamed_here`: a rename record of the same batch takes something else
// to this path (a folder deleted, then another renamed to its name): what
// is there now is that, and the delete goes ahead.
base::Result<Outcome> removed(const DaemonSession& session, const engine::SharedEngine& engine,
                              const LocalChange::Removed& change, bool renamed_here) {
  forget_refused_name(session, engine, change.key);
  forget_gone_before_deletes(session.state, slashed(change.key));
  forget_folders_moved_away_gone(session);
  if (!renamed_here) {
    QZ_TRY(const std::optional<Outcome> taken, delete_of_file_gone_before(session, engine, slashed(change.key)));
    if (taken) return *taken;
  }
  if (!renamed_here && exists(session, change.path)) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' exists again; not deleting it on the server", change.key);
    return Outcome::kNotQueued;
  }
  const std::string key = slashed(change.key);
  const auto refused_move = take_refused_move(session.state, key);
  // What the manifest holds of the item is under the path the server still
  // has while the user's move of it, or of a folder above it, waits.
  std::string synced_key;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    synced_key = QueuedPaths(*held).before(key);
  }
  SyncedHere synced = synced_here(session.state, synced_key);
  const auto gone_before_moves = gone_before_server_moves(session.state, synced_key);
  const std::optional<std::string> moved_away = in_folder_moved_away(session, engine, key);
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  const QueuedPaths queued_paths(*held);
  const store::LocalItemState* item = live_item(*held, key);
  // Where the item is now, as the queue will have it.
  std::string at = key;
  if (item == nullptr || item->item_id.empty()) {
    // A new file whose upload still waits (written and deleted at once):
    // nothing of it is to reach the server.
    QZ_TRY(const bool dropped, drop_new_file_upload(*held, key, moved_away));
    if (dropped) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' removed before its upload; the upload is dropped", key);
      // Its folder here, left behind a colleague's move of it, is left
      // empty: recorded in step, the pass takes it away.
      if (moved_away) record_folders_left_empty_by_deletes(session.state, session.auth.sync_root, {key});
      return Outcome::kNotQueued;
    }
    // Moved into a folder a colleague deleted meanwhile, and deleted there
    // before this client heard the server refuse the move: the delete takes
    // the item at the place the server kept, at the revision the user had.
    if (const store::LocalItemState* kept = kept_by_refused_move(session, *held, refused_move)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was not moved there on the server; the delete here takes it at '{}'", key,
                   kept->path);
      synced.entry = ManifestEntry{refused_move->second.empty() ? kept->revision_id.str() : refused_move->second, {}};
      item = kept;
    } else {
      // A colleague moved it while the user deleted it here, and the
      // folder's pass followed that move before this record came: the
      // delete, the later change, takes the item where the colleague put it.
      item = moved_on_the_server(*held, synced_key, gone_before_moves);
      if (item == nullptr) return Outcome::kNotQueued;
      const fs::path there = local_path_for_key(session.auth.sync_root, item->path);
      if (exists(session, there) && !other_file_stands(session, *item, synced.entry, there)) {
        return Outcome::kNotQueued;
      }
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was moved to '{}' on the server; the delete here takes it there", key,
                   item->path);
      // The folder it was in here, left empty by the delete, is one the
      // server has moved on from (a colleague renamed it as the user
      // emptied it): recorded in step, the pass takes it away.
      record_folders_left_empty_by_deletes(session.state, session.auth.sync_root, {key});
      if (!is_folder_revision(item->revision_id)) synced.entry = ManifestEntry{item->revision_id, {}};
    }
    at = item->path;
  }
  const bool folder = is_folder_revision(item->revision_id);
  // Only what this client synced is deleted on the server: a local path
  // that never held the server's item (a file of the user's that happened
  // to have the item's path) takes nothing with it.
  if (!folder && !synced.entry) {
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' was never synced here; the server's item stays", key);
    return Outcome::kNotQueued;
  }
  // A folder's deletion takes everything below it: one delete of the
  // folder, never one more for something inside it. Nor a second delete of
  // the item itself: the drain queues one of a synced folder it finds gone
  // here before this record comes.
  for (const auto& record : held->state().pending_mutations) {
    const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
    if (queued == nullptr) continue;
    if (queued->item_id == item->item_id) return Outcome::kNotQueued;
    const std::optional<std::string> gone = path_of(*held, queued->item_id);
    if (gone && below(at, queued_paths.after(*gone))) return Outcome::kNotQueued;
  }
  // The file went to where a new file's upload waits with the bytes synced
  // here: one move of the item, in that upload's place. Deleted and sent up
  // anew, the item would be gone for good once the next start finds the
  // move and queues it behind the delete.
  if (!folder && synced.entry) {
    if (const std::optional<WaitingUpload> upload =
            upload_of_moved_file(session, *held, queued_paths, synced.entry->sha256, key)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is the new file reported at '{}'; the item moves there", key, upload->key);
      QZ_TRY_VOID(drop_queued(*held, [&](const auto& record) { return record.mutation_id == upload->mutation_id; }));
      QZ_TRY_VOID(queue_held_move(*held,
                                  store::MoveRequest{.item_id = item->item_id,
                                                     .new_parent_item_id = upload->parent_item_id,
                                                     .new_name = upload->name,
                                                     .expected_revision = item->revision_id.str()},
                                  upload->key));
      return Outcome::kMoved;
    }
  }
  store::DeleteRequest request{item->item_id,
                               // The revision the user had: a newer one from a colleague is not theirs to delete.
                               synced.entry ? synced.entry->revision_id : item->revision_id.str()};
  if (folder) {
    // Only what is in the folder on the server goes with it there: an item
    // a queued move of the user's takes into it keeps its own delete, which
    // still takes it should the server refuse that move (a colleague having
    // deleted the folder meanwhile).
    const std::string server_folder = item->path;
    QZ_TRY_VOID(drop_queued(*held, [&](const store::PendingMutationRecord& record) {
      const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
      if (queued == nullptr) return false;
      const std::optional<std::string> gone = path_of(*held, queued->item_id);
      return gone && below(queued_paths.after(*gone), at) && below(*gone, server_folder);
    }));
  } else {
    // The user's edit of the file, waiting in the queue, goes with it: sent
    // first, it would make a newer revision than the one the delete is for,
    // the server would refuse the delete, and the edit would come back.
    const std::string& item_id = item->item_id;
    QZ_TRY_VOID(drop_queued(*held, [&](const store::PendingMutationRecord& record) {
      const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
      return upload != nullptr && upload->upload.item_id == item_id;
    }));
  }
  QZ_TRY_VOID(held->enqueue_mutation(std::move(request)));
  return Outcome::kQueued;
}

// Whether the folder here at `key` holds a file the server has in its
// folder at `key`, at the revision this client synced there, with those
// very bytes: the folder here is the server's, come to that path with a
// move of the user's as a colleague moved it there too, not one the user's
// move replaced.
bool holds_files_synced_in(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key) {
  std::vector<std::pair<std::string, ManifestEntry>> below_key;
  {
    const auto manifest = session.state.manifest->lock();
    for (const auto& [path, entry] : manifest->entries) {
      if (below(path, key) && !entry.sha256.text().empty()) below_key.emplace_back(path, entry);
    }
  }
  for (const auto& [path, entry] : below_key) {
    {
      auto held = engine.lock(session.stop_token());
      if (!held) return false;
      const store::LocalItemState* item = live_item(**held, path);
      if (item == nullptr || item->revision_id.str() != entry.revision_id) continue;
    }
    if (holds_recorded_bytes(*session.state.fs, session.auth.sync_root, path, entry)) return true;
  }
  return false;
}

// The synced file or folder the server still has at `to`, where the user
// moved the item `moved_id`: over it, or after deleting it (that delete's
// record found the name taken again by then, or comes in the same batch).
// Its delete, at the revision this client synced, is queued before the move:
// the server would refuse the move for good, the name being taken. A folder
// is renamed here only onto a name the user freed first, so a folder this
// client synced there was taken away; the delete is narrowed before it goes,
// as any folder's (folder_delete_scope.h). No delete while the folder here
// at `to` still holds its synced files: it is the server's folder, come
// there with the user's move as a colleague moved it there too, and what the
// move takes is one made again under the old name (a rename in the folder
// read after the colleague's move), which goes under a free name when the
// server refuses it (taken_name_moves.h). Nothing when its delete waits
// already, when the server's item there is one this client never synced, or
// when the file at `to_path` holds the very bytes synced there (or cannot be
// read): then nothing was replaced (the client's own move of a file aside,
// say, that the watcher saw after all), and the server's file stays. Unless
// `moved_as_synced`: what came to `to` is another synced file, moved with
// the bytes synced for its own item, which replaced the one there whatever
// their bytes.
base::Status queue_delete_of_replaced(const DaemonSession& session, const engine::SharedEngine& engine,
                                      const std::string& moved_id, std::string_view to, const fs::path& to_path,
                                      bool moved_as_synced) {
  std::string synced_key;
  bool folder = false;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* there = live_item(*held, to);
    if (there == nullptr || there->item_id == moved_id) return {};
    synced_key = there->path;
    folder = is_folder_revision(there->revision_id);
  }
  const SyncedHere synced = synced_here(session.state, synced_key);
  if (folder) {
    if (!synced.entry && !synced.below) return {};
    if (holds_files_synced_in(session, engine, synced_key)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' holds the server's folder there as synced; it is not deleted", to);
      return {};
    }
  } else {
    if (!synced.entry || synced.entry->sha256.text().empty()) return {};
    const base::Result<std::string> now_there = local_file_sha256_hex(*session.state.fs, to_path);
    if (!now_there || (!moved_as_synced && same_hash(*now_there, synced.entry->sha256))) return {};
  }
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  const store::LocalItemState* there = live_item(*held, to);
  if (there == nullptr || there->item_id == moved_id || there->path != synced_key) return {};
  for (const auto& record : held->state().pending_mutations) {
    const auto* queued = std::get_if<store::DeleteRequest>(&record.mutation);
    if (queued != nullptr && queued->item_id == there->item_id) return {};
  }
  QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' replaces the synced {} there; it is deleted on the server first", to,
               folder ? "folder" : "file");
  QZ_TRY_VOID(held->enqueue_mutation(
      store::DeleteRequest{there->item_id, synced.entry ? synced.entry->revision_id : there->revision_id.str()}));
  return {};
}

// Whether what this folder holds at the path the server moved `item` to
// may be that item, already where the colleague put it. A folder there is
// one the user still has, into which a colleague moved the files. A file
// there that this client synced as another item (one the colleague deleted
// or moved away, their change not followed here yet, or one a move of the
// user's waiting in the queue took there with its folder) is that item's,
// not the moved one's. `synced_key`: where the manifest keeps what stands
// at the item's path here (QueuedPaths::before).
bool may_be_here_already(const DaemonSession& session, const store::LocalItemState& item, std::string_view synced_key) {
  if (!exists(session, local_path_for_key(session.auth.sync_root, item.path))) return false;
  if (is_folder_revision(item.revision_id)) return true;
  const SyncedHere synced = synced_here(session.state, synced_key);
  return !synced.entry || synced.entry->revision_id.empty() || synced.entry->revision_id == item.revision_id.str();
}

// Whether the file synced at `synced_from` stayed at its old path `from`
// while another was renamed from there to `to_path`: the file at `from`
// holds the very bytes the manifest records there, the one at `to_path`
// others. So it is when the cycle that read a new file's record sent up the
// bytes of the file the user wrote at its name after renaming it away, the
// records of the rename and of that file read after: what was renamed never
// went up.
bool synced_file_stayed(const DaemonSession& session, std::string_view synced_from, const std::string& from,
                        const fs::path& to_path) {
  const SyncedHere synced = synced_here(session.state, synced_from);
  if (!synced.entry || synced.entry->sha256.text().empty() ||
      !holds_recorded_bytes(*session.state.fs, session.auth.sync_root, from, *synced.entry)) {
    return false;
  }
  const auto found = session.state.fs->link_info(to_path);
  if (!found || !*found || (**found).type != base::FileType::kRegular) return false;
  const base::Result<std::string> at_to = local_file_sha256_hex(*session.state.fs, to_path);
  return at_to && !same_hash(*at_to, synced.entry->sha256);
}

// Whether the file at `to_path` is the synced file `item` moved as this
// client synced it at `synced_from`: the manifest records the item's
// revision there, and the file holds those very bytes. So a user's move of
// one synced file onto another's name looks, never the client's move of a
// file aside, which holds bytes of the user's the server's item never had.
bool moved_as_synced(const DaemonSession& session, std::string_view synced_from, const store::LocalItemState& item,
                     const fs::path& to_path) {
  const SyncedHere synced = synced_here(session.state, synced_from);
  if (!synced.entry || synced.entry->sha256.text().empty() || synced.entry->revision_id != item.revision_id.str()) {
    return false;
  }
  const base::Result<std::string> at_to = local_file_sha256_hex(*session.state.fs, to_path);
  return at_to && same_hash(*at_to, synced.entry->sha256);
}

// Whether the file at `key` holds the revision of `item` this client synced
// at `synced_key` (where the manifest has what is at `key`), bytes and all.
bool synced_file_stands(const DaemonSession& session, std::string_view synced_key, const std::string& key,
                        const store::LocalItemState& item) {
  const SyncedHere synced = synced_here(session.state, synced_key);
  if (!synced.entry || synced.entry->sha256.text().empty() || synced.entry->revision_id != item.revision_id.str()) {
    return false;
  }
  return holds_recorded_bytes(*session.state.fs, session.auth.sync_root, key, *synced.entry);
}

// A move found at start-up of a file whose item, at the revision this
// client synced at `synced_from`, the server has deleted since: noted as
// the folder's pass notes a file gone before a colleague's delete
// (AppState::gone_before_server_deletes), no pass having looked at it, so
// that the delete wins for what the user only moved.
base::Status note_deleted_since_synced(const DaemonSession& session, const engine::SharedEngine& engine,
                                       std::string_view synced_from) {
  const SyncedHere synced = synced_here(session.state, synced_from);
  if (!synced.entry || synced.entry->revision_id.empty() || synced.entry->sha256.text().empty()) return {};
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    bool deleted = false;
    for (const auto& [id, item] : (*held).state().items) {
      if (item.revision_id != synced.entry->revision_id) continue;
      if (!item.deleted) return {};
      deleted = true;
    }
    if (!deleted) return {};
  }
  session.state.gone_before_server_deletes->lock()->insert_or_assign(std::string(synced_from), *synced.entry);
  return {};
}

// The server's folder holding `server_path` (where a colleague moved a
// file the user renamed here, inside_folder_moved_meanwhile), when the
// folder here at the path of `target`'s folder is another item's: one a
// move of the user's waiting in the queue took onto the name the colleague
// gave this folder. None when `target` is in no folder there, or in one
// below it, or the folder there here is the server's.
// requires: `engine` held locked.
std::optional<std::string> server_folder_taken_here(engine::SyncEngine& engine, std::string_view server_path,
                                                    std::string_view target) {
  const std::string_view folder = folder_part(server_path);
  if (folder.empty() || folder_part(target) != folder || QueuedPaths(engine).before(folder) == folder) {
    return std::nullopt;
  }
  for (const std::string& id : engine.items_at_path(folder)) {
    const store::LocalItemState& item = engine.state().items.at(id);
    if (!item.deleted && is_folder_revision(item.revision_id)) return id;
  }
  return std::nullopt;
}

// The user's rename of the synced file at `synced_from` to `to`, in a
// folder a colleague moved meanwhile onto the name a move of the user's
// waiting in the queue gives another folder here (server_folder_taken_here:
// `folder_id`): the item goes to its new name `target` in the colleague's
// folder on the server, and the file stays where the user put it, its
// entry with it, until the queue settles which folder has that name here.
// The folder's pass then takes it to where the server has the item, as it
// takes the folder's other files. Taken into the folder here by its path,
// the item went into the user's folder on the server, or the file went
// with that folder under the name the server gives it.
base::Result<Outcome> rename_in_folder_taken_here(const DaemonSession& session, const engine::SharedEngine& engine,
                                                  store::MoveRequest move, const std::string& folder_id,
                                                  const std::string& synced_from, const std::string& to,
                                                  const std::string& target) {
  const std::string item_id = move.item_id;
  move.new_parent_item_id = folder_id;
  move.new_name = file_name_of(target);
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    // Queued ahead of the user's move that takes the other folder onto the
    // name: behind it, the queued paths would take that folder's own file
    // of the item's old name for the item, and find it gone.
    const std::string_view folder = folder_part(target);
    std::optional<std::string> ahead_of;
    const QueuedPaths paths(*held);
    for (const QueuedPaths::Move& queued : paths.moves()) {
      if (key_at_or_below(folder, queued.to)) {
        ahead_of = queued.mutation_id;
        break;
      }
    }
    QZ_TRY(const store::PendingMutationRecord record, held->enqueue_mutation(std::move(move)));
    if (ahead_of) {
      auto& queue = held->pending_mutations();
      const auto by_id = [](const std::string& id) {
        return [&id](const store::PendingMutationRecord& queued) { return queued.mutation_id == id; };
      };
      const auto at = std::ranges::find_if(queue, by_id(*ahead_of));
      const auto last = std::ranges::find_if(queue, by_id(record.mutation_id));
      if (at < last && last != queue.end()) {
        std::rotate(at, last, std::next(last));
        QZ_TRY_VOID(held->persist_state());
      }
    }
    QZ_TRY_VOID(drop_failed_moves_of(*held, item_id));
  }
  {
    auto manifest = session.state.manifest->lock();
    if (const auto found = manifest->entries.find(synced_from);
        found != manifest->entries.end() && !manifest->entries.contains(to)) {
      const ManifestEntry entry = found->second;
      manifest->forget(synced_from);
      manifest->record(to, entry.revision_id, entry.sha256);
      if (auto saved = save_manifest(*session.state.fs, *manifest, session.state.data_dir); !saved) {
        QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
      }
    }
  }
  QZ_LOG_INFO(kDaemonLogTarget,
              "'{}' was renamed here in a folder moved on the server onto a name another folder takes here; it goes "
              "to '{}' there and stays at '{}' here for now",
              synced_from, target, to);
  return Outcome::kQueued;
}

base::Result<Outcome> renamed(const DaemonSession& session, const engine::SharedEngine& engine,
                              const LocalChange::Renamed& change, std::optional<HandedOver>& handed) {
  const std::string from = slashed(change.from);
  std::string to = slashed(change.to);
  fs::path to_path = change.to_path;
  // Where the server is to have the item: `to`, unless the folder it was
  // renamed in moved on the server meanwhile.
  std::string target = to;
  std::string server_path;  // the item's, when `target` is not `to`
  forget_refused_name(session, engine, from);
  store::MoveRequest move;
  bool live_folder = false;
  // What the manifest holds of `from` is under the path the server still
  // has while the user's moves of a folder above it wait in the queue,
  // unless the record says where: a move found at start-up, the server
  // having moved the file's folder since (its pass not followed here).
  std::string synced_from = slashed(change.synced_key);
  if (synced_from.empty()) {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    synced_from = QueuedPaths(*held).before(from);
  }
  auto synced = synced_revisions(session.state, synced_from);
  for (auto& gone : gone_before_server_moves(session.state, from)) synced.push_back(std::move(gone));
  std::optional<store::LocalItemState> moved;
  std::string moved_target = to;  // where the user's rename takes `moved`
  std::string moved_here_key;     // where the manifest keeps what stands at `moved`'s path here
  // The server's folder `moved_target` is in, when the folder here at its
  // path is another item's (server_folder_taken_here).
  std::optional<std::string> folder_taken_here;
  const bool synced_stayed = synced_file_stayed(session, synced_from, from, change.to_path);
  bool renamed_new_file = false;  // the item stayed; what was renamed is new
  std::optional<store::LocalItemState> file_at_from;  // the live file the server has at `from`
  const std::set<std::string> deleted_kept = session.state.deleted_folders_kept->get();
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* item = live_item(*held, from);
    // Another file stands at `from` on the server now, the one synced
    // there having moved away meanwhile: the user renamed the synced one,
    // which is found where the server has it.
    if (item != nullptr && !is_folder_revision(item->revision_id) && !synced_stayed &&
        another_item_took_the_name(*held, *item, synced)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' holds another item on the server now; the rename takes the one synced there",
                   from);
      item = nullptr;
    }
    if (item != nullptr && synced_stayed && !is_folder_revision(item->revision_id)) {
      renamed_new_file = true;
    } else if (item != nullptr) {
      move.item_id = item->item_id;
      move.expected_revision = item->revision_id;
      live_folder = is_folder_revision(item->revision_id);
      if (!live_folder) file_at_from = *item;
    } else if (const store::LocalItemState* elsewhere = moved_on_the_server(*held, synced_from, synced)) {
      moved = *elsewhere;
      moved_here_key = QueuedPaths(*held).before(elsewhere->path);
      if (from == synced_from && !is_folder_revision(elsewhere->revision_id)) {
        moved_target = inside_folder_moved_meanwhile(*held, from, to, elsewhere->path, deleted_kept);
        if (moved_target != to) folder_taken_here = server_folder_taken_here(*held, elsewhere->path, moved_target);
      }
    }
  }
  if (renamed_new_file) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' still holds the bytes synced there; '{}' goes up as a new file", from, to);
    return hand_over(session, engine, change.to_path, to, handed);
  }
  // Renamed in a folder the folder's pass left behind a colleague's move of
  // it (in_folder_moved_away): the rename is made in that folder where it
  // is now, also when the colleague moved the item out of it on its own.
  if (moved && from == synced_from && !is_folder_revision(moved->revision_id) &&
      folder_part(from) == folder_part(to)) {
    if (std::optional<std::string> there = in_folder_moved_away(session, engine, to)) moved_target = std::move(*there);
  }
  // The server's file at `from` stands there again as this client synced
  // it: what the user renamed away was another file (one of the user's,
  // whose upload met a colleague's new file at that name, the pass bringing
  // the colleague's down once the user's had left). That file goes up as a
  // new one; moved, the colleague's item would go under the user's bytes,
  // its own version lost.
  if (file_at_from && synced_file_stands(session, synced_from, from, *file_at_from)) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' still holds the server's file as synced here; '{}' goes up as a new file", from,
                 to);
    return hand_over(session, engine, change.to_path, to, handed);
  }
  if (moved && !may_be_here_already(session, *moved, moved_here_key)) {
    // A colleague moved it while the user renamed it here: the user's
    // rename, the later one, takes the server's item to the new name,
    // rather than leaving it where the colleague put it beside a new copy.
    target = moved_target;
    if (target != to) server_path = moved->path;
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was moved to '{}' on the server; the rename here takes it to '{}'", from,
                 moved->path, target);
    move.item_id = moved->item_id;
    move.expected_revision = moved->revision_id;
  }
  if (move.item_id.empty()) {
    // Renamed just as a colleague deleted it, or a folder above it, and
    // the folder's pass took the delete before this record came: the
    // delete wins for what the user only moved, as when the server refuses
    // the move. Sent up as new, the renamed file would stand beside the one
    // a second client that renamed it too sent up.
    if (!change.synced_key.empty()) QZ_TRY_VOID(note_deleted_since_synced(session, engine, synced_from));
    const bool deletes_won =
        let_the_deletes_win_over_rename(session.state, engine, session.auth.sync_root, {from, synced_from}, to);
    // What the user had at `to` was taken away all the same: the synced
    // item there, whose delete found the name taken again, is deleted.
    QZ_TRY_VOID(queue_delete_of_replaced(session, engine, "", to, change.to_path, false));
    if (deletes_won) return Outcome::kNotQueued;
    // A folder the server never had is a new folder there.
    if (is_plain_folder(session, change.to_path)) return hand_over(session, engine, change.to_path, to, handed);
    // A new file whose upload still waits under the old name (written and
    // renamed at once, as editors and browsers save): that upload goes, and
    // the file goes up under its new name.
    {
      const std::optional<std::string> moved_away = in_folder_moved_away(session, engine, from);
      QZ_TRY(auto held, engine.lock(session.stop_token()));
      QZ_TRY(const bool dropped, drop_new_file_upload(*held, from, moved_away));
      if (dropped) {
        QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' renamed before its upload; it goes up as '{}'", from, to);
      }
    }
    auto info = session.state.fs->info(change.to_path);
    if (!info || !info->has_value() || (*info)->type == base::FileType::kFolder) return Outcome::kNotQueued;
    // A synced file whose item the server moved elsewhere while the user
    // renamed it here, the folder's pass having followed the server's move
    // in the manifest only (the file was gone from the old name already):
    // the user's rename, the later one, takes the item to the new name.
    if (std::optional<Vanished> moved = vanished_file_now_at(session, engine, change.to_path, to)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' -> '{}' is '{}' moved; the rename takes it there", from, to, moved->key);
      move.item_id = std::move(moved->item_id);
      move.expected_revision = std::move(moved->revision_id);
    } else {
      QZ_LOG_DEBUG(kDaemonLogTarget, "treating rename of untracked path '{}' -> '{}' as upload", from, to);
      return hand_over(session, engine, change.to_path, to, handed);
    }
  }
  // Moved into a folder the folder's pass left behind a colleague's move
  // of it, the record of the move coming after the pass: the file goes
  // where the folder is now, and the move takes the item there. Taken to
  // the old place, the move made the folder again on the server.
  if (target == to && !live_folder) {
    std::string key = to;
    move_to_folder_moved_away(session, engine, to_path, key);
    if (key != to) target = to = std::move(key);
  }
  // A move to a name the server must not be given is no move.
  if (auto refused = refused_name_below(session.auth.sync_root, to_path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  // Moved by the user as the start-up look found it gone: the delete that
  // look queued gives way to the move.
  if (file_at_from) QZ_TRY_VOID(drop_delete_of_returned_file(session, engine, change.to_path, from));
  if (target != to && folder_taken_here) {
    return rename_in_folder_taken_here(session, engine, std::move(move), *folder_taken_here, synced_from, to, target);
  }
  const bool moved_synced_file = file_at_from && file_at_from->item_id == move.item_id &&
                                 moved_as_synced(session, synced_from, *file_at_from, to_path);
  QZ_TRY_VOID(queue_delete_of_replaced(session, engine, move.item_id, target, to_path, moved_synced_file));
  QZ_TRY(const bool queued, queue_local_move(session, engine, std::move(move.item_id),
                                             std::move(move.expected_revision), target));
  if (!queued) return Outcome::kNotQueued;
  // A new file's upload waiting at `to` is this file reported before its
  // rename (the watcher listed the new folder it was moved into just then),
  // or one the rename replaced: the move brings the item there, and that
  // upload, ahead of it, would take the name and leave the move refused.
  bool replaced_upload = false;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    QZ_TRY(replaced_upload, drop_new_file_upload(*held, to));
  }
  if (replaced_upload) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "the upload waiting at '{}' gives way to the move of '{}' there", to, from);
    // Bytes there other than those synced go up as the moved item's edit.
    QZ_TRY_VOID(hand_over(session, engine, to_path, to, handed));
  }
  if (target != to) follow_folder_moved_meanwhile(session, engine, synced_from, server_path, to_path, target);
  // Files the folder's pass saw leave under a colleague's move of them
  // went with the folder: they follow their items from where they are now.
  if (live_folder) record_files_moved_with_folder(session.state, session.auth.sync_root, from, to);
  // Files of the folder a colleague deleted (or a folder in it) just as the
  // user moved it, the folder's pass having taken the delete before this
  // record came: the delete wins for what the user only moved. Left, they
  // went up again as new files where the folder went.
  if (live_folder) {
    let_the_deletes_win_in_moved_folder(session.state, engine, session.auth.sync_root, {from, synced_from}, to);
  }
  return Outcome::kQueued;
}

// A move of an item whose own move still waits as the last queued move
// (renamed twice in a row, a rename chain): that move takes it to `to`
// instead, so the server sees one move, never a move and an upload of the
// second name; a move back to where the server has the item is no move at
// all. A move queued behind other moves, or behind a delete queued after
// the last move, stays a move of its own, as those may free the name it
// takes. True when the queue took it so.
base::Result<bool> fold_into_queued_move(engine::SyncEngine& engine, const store::MoveRequest& move,
                                         std::string_view to) {
  auto& queue = engine.pending_mutations();
  const auto last_move = std::find_if(queue.rbegin(), queue.rend(), [](const store::PendingMutationRecord& record) {
    return std::holds_alternative<store::MoveRequest>(record.mutation);
  });
  if (last_move == queue.rend()) return false;
  if (std::any_of(queue.rbegin(), last_move, [](const store::PendingMutationRecord& record) {
        return std::holds_alternative<store::DeleteRequest>(record.mutation);
      })) {
    return false;
  }
  auto& queued = std::get<store::MoveRequest>(last_move->mutation);
  if (queued.item_id != move.item_id) return false;
  const size_t moves_of_item = static_cast<size_t>(std::count_if(queue.begin(), queue.end(), [&](const auto& record) {
    const auto* other = std::get_if<store::MoveRequest>(&record.mutation);
    return other != nullptr && other->item_id == move.item_id;
  }));
  const std::optional<std::string> home = path_of(engine, move.item_id);
  if (moves_of_item == 1 && home && *home == to) {
    // Only the queued move itself is dropped: nothing else of the queue
    // depends on where it would have taken the item.
    const std::string id = last_move->mutation_id;
    std::erase_if(queue, [&](const store::PendingMutationRecord& record) { return record.mutation_id == id; });
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is back where the server has it; its queued move is dropped", to);
  } else {
    queued.new_parent_item_id = move.new_parent_item_id;
    queued.new_name = move.new_name;
    QZ_LOG_DEBUG(kDaemonLogTarget, "the queued move of '{}' now takes it to '{}'", home.value_or(""), to);
  }
  QZ_TRY_VOID(engine.persist_state());
  return true;
}

// Takes the moves of `item_id` the server refused out of the failed list,
// once a new move of the item is queued: that one takes it where the user
// has it now. A refusal whose pass was cut short (the client stopping just
// then) is looked at by no later pass, and the next start finds the file
// where the user put it and moves it anew.
base::Status drop_failed_moves_of(engine::SyncEngine& engine, const std::string& item_id) {
  const auto refused_move_of_item = [&](const store::FailedMutationRecord& record) {
    const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
    return move != nullptr && move->item_id == item_id;
  };
  if (std::ranges::none_of(engine.state().failed_mutations, refused_move_of_item)) return {};
  std::erase_if(engine.failed_mutations(), refused_move_of_item);
  QZ_LOG_DEBUG(kDaemonLogTarget, "the refused move of item {} gives way to its new move", item_id);
  return engine.persist_state();
}

// The move queued (or folded into the item's last queued move), and the
// item's moves the server refused before out of the failed list.
// requires: `engine` held locked.
base::Status queue_held_move(engine::SyncEngine& engine, store::MoveRequest move, std::string_view to) {
  const std::string moved_id = move.item_id;
  QZ_TRY(const bool folded, fold_into_queued_move(engine, move, to));
  if (!folded) QZ_TRY_VOID(engine.enqueue_mutation(std::move(move)));
  return drop_failed_moves_of(engine, moved_id);
}

// make_server_folder, without the record of a lasting refusal.
base::Result<bool> make_folder_for(const DaemonSession& session, const engine::SharedEngine& engine,
                                   const fs::path& path, std::string_view key) {
  if (auto refused = refused_name_below(session.auth.sync_root, path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    if (live_item(*held, key) != nullptr) return false;
  }
  // Only workspaces stand at the top, and the server makes those.
  if (key.find('/') == std::string_view::npos) return base::fail(std::string(kTopLevelText));
  QZ_TRY(std::optional<std::string> parent, folder_for(session, engine, key));
  if (!parent || parent->empty()) return base::fail(could_not_match_text(key));
  if (auto refused = check_placement(session.state, *parent, /*is_folder=*/true)) return base::fail(std::string(*refused));
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  if (live_item(*held, key) != nullptr) return false;
  QZ_LOG_INFO(kDaemonLogTarget, "creating server folder '{}' (a new local folder)", key);
  QZ_TRY_VOID(make_folder_in(*held, *parent, file_name_of(key)));
  return true;
}

// The first folder above the file at `key` that the server has no item
// for, when that is below a space: the one a refused folder creation left
// unmade. None when the file's own folder is on the server.
std::optional<std::string> unmade_folder_of(const DaemonSession& session, const engine::SharedEngine& engine,
                                            std::string_view key) {
  auto held = engine.lock(session.stop_token());
  if (!held) return std::nullopt;
  for (size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', slash + 1)) {
    const std::string_view folder = key.substr(0, slash);
    if (folder.find('/') == std::string_view::npos) continue;  // the space itself
    if (live_item(**held, folder) == nullptr) return std::string(folder);
  }
  return std::nullopt;
}

void record_refused(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path,
                    std::string_view key, const std::string& text) {
  if (auto recorded = record_refusal(session, engine, path, text); !recorded) {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to record that '{}' cannot sync: {}", key,
                base::format_error_chain(recorded.error()));
  }
}

// A change of the file or folder at `path` refused for a lasting reason
// (is_lasting_failure): shown in the failed list, with its path,
// until it is renamed, moved or removed. A file refused because its folder
// could not be made (found with its folder while nobody watched) shows
// that folder too, as the folder's own creation would have.
void record_lasting_failure(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path,
                            std::string_view key, const base::Error& failure) {
  if (!is_lasting_failure(failure) || folder_went_on_the_server(failure)) return;
  const std::string& message = failure.message();
  const std::string reason = placement_error_message(message).value_or(message);
  const auto folder_text = [&](std::string_view folder) {
    return refusal_text(slashed(folder), /*is_folder=*/true, reason);
  };
  if (is_plain_folder(session, path)) {
    record_refused(session, engine, path, key, folder_text(key));
    return;
  }
  if (reason == kHasFilesText) {
    if (const std::optional<std::string> folder = unmade_folder_of(session, engine, key)) {
      record_refused(session, engine, local_path_for_key(session.auth.sync_root, *folder), *folder,
                     folder_text(*folder));
    }
  }
  record_refused(session, engine, path, key, refusal_text(slashed(key), /*is_folder=*/false, reason));
}

}  // namespace

void follow_folder_moved_away(const DaemonSession& session, const engine::SharedEngine& engine, fs::path& path,
                              std::string& key) {
  const std::optional<std::string> there = in_folder_moved_away(session, engine, key);
  if (!there) return;
  // The item's own file, come down twice: once into the folder before it
  // moved, unrecorded, and again where it is now. Sent up, it would stand
  // twice on the server, in the old folder made again.
  if (came_down_there_already(session, engine, path, *there)) {
    if (!remove_hidden(session, engine, path)) return;
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' is the file that came down to '{}', where its folder is on the server; removed",
                key, *there);
    path = local_path_for_key(session.auth.sync_root, *there);
    key = *there;
    return;
  }
  // Other bytes at a name the item's file holds there (that file, edited
  // here since it came down, or on the server since; or the user's own):
  // no move can take the name, and handed over here, the file would go up
  // into the old folder made again.
  if (keep_beside_file_there(session, engine, path, key, *there)) return;
  move_to_folder_moved_away(session, engine, path, key);
}

bool folder_went_on_the_server(const base::Error& failure) {
  // The server answers a folder made in a folder it no longer has so.
  constexpr int kNotFound = 5;
  return failure.grpc_status() && failure.grpc_status()->code == kNotFound;
}

base::Result<bool> make_server_folder(const DaemonSession& session, const engine::SharedEngine& engine,
                                      const fs::path& path, std::string_view key) {
  base::Result<bool> made = make_folder_for(session, engine, path, key);
  if (!made) {
    record_lasting_failure(session, engine, path, key, made.error());
  } else {
    forget_refused_name(session, engine, key);
  }
  return made;
}

base::Result<bool> queue_local_move(const DaemonSession& session, const engine::SharedEngine& engine,
                                    std::string item_id, std::optional<std::string> revision, std::string_view to) {
  QZ_TRY(std::optional<std::string> parent, folder_for(session, engine, to));
  if (!parent || parent->empty()) return false;
  store::MoveRequest move{.item_id = std::move(item_id),
                          .new_parent_item_id = std::move(*parent),
                          .new_name = file_name_of(to),
                          .expected_revision = std::move(revision)};
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  QZ_TRY_VOID(queue_held_move(*held, std::move(move), to));
  return true;
}

base::Result<bool> hand_over_local_file(const DaemonSession& session, const engine::SharedEngine& engine,
                                        const fs::path& path, std::string_view key) {
  // Refused before anything of it is resolved: a backslash in a name would
  // otherwise split it into folders.
  if (auto refused = refused_name_below(session.auth.sync_root, path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  if (!session.services.queue_local_file) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "local change handling not present; '{}' not queued", key);
    return false;
  }
  base::Result<bool> queued = session.services.queue_local_file(session.state, engine, path, key);
  if (queued) {
    forget_refused_name(session, engine, key);
  } else {
    record_lasting_failure(session, engine, path, key, queued.error());
  }
  return queued;
}

void queue_local_changes(const DaemonSession& session, const engine::SharedEngine& engine,
                         std::vector<LocalChange> records, CycleTally& tally, UntrackedDiscovery* memory) {
  // Changed files already gone when their record was handled: moved on
  // (the file, or a folder above it) before the cycle came to them. The
  // rename record that takes them on, in this batch or a later one, hands
  // them over again where they are now, so that the change goes up with the
  // moved item; the record of their removal drops them.
  std::vector<std::string> gone_changed = std::move(*session.state.edits_gone_before_their_move->lock());
  std::set<std::string> rename_targets;
  for (size_t index = 0; index < records.size(); ++index) {
    const LocalChange& record = records[index];
    if (const auto* change = std::get_if<LocalChange::Renamed>(&record.change)) rename_targets.insert(slashed(change->to));
    if (const auto* change = std::get_if<LocalChange::Changed>(&record.change)) {
      const std::string key = slashed(change->key);
      std::erase(gone_changed, key);
      if (!exists(session, change->path)) gone_changed.push_back(key);
    }
    if (const auto* change = std::get_if<LocalChange::Removed>(&record.change)) {
      const std::string key = slashed(change->key);
      std::erase_if(gone_changed, [&](const std::string& gone) { return gone == key || below(gone, key); });
    }
    if (const auto* change = std::get_if<LocalChange::Renamed>(&record.change)) {
      const std::string from = slashed(change->from);
      std::vector<LocalChange> again;
      std::erase_if(gone_changed, [&](const std::string& key) {
        if (key != from && !below(key, from)) return false;
        const std::string rest = key.substr(from.size());
        fs::path path = change->to_path;
        if (!rest.empty()) path /= rest.substr(1);
        again.push_back(LocalChange{LocalChange::Changed{std::move(path), slashed(change->to) + rest}});
        return true;
      });
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::make_move_iterator(again.begin()),
                     std::make_move_iterator(again.end()));
    }
  }
  {
    auto carried = session.state.edits_gone_before_their_move->lock();
    for (std::string& key : gone_changed) {
      if (std::ranges::find(*carried, key) == carried->end()) carried->push_back(std::move(key));
    }
  }
  for (const LocalChange& record : records) {
    std::string name;
    std::optional<ActivityKind> kind;
    std::optional<HandedOver> handed;
    const base::Result<Outcome> outcome = std::visit(
        [&](const auto& change) -> base::Result<Outcome> {
          using T = std::decay_t<decltype(change)>;
          // The name as the file system has it: a key spells "\" as "/".
          if constexpr (std::is_same_v<T, LocalChange::Changed>) {
            name = base::utf8::lossy(change.path.filename().native());
            return hand_over(session, engine, change.path, slashed(change.key), handed);
          } else if constexpr (std::is_same_v<T, LocalChange::Removed>) {
            name = base::utf8::lossy(change.path.filename().native());
            kind = ActivityKind::kDeletedLocal;
            return removed(session, engine, change, rename_targets.contains(slashed(change.key)));
          } else {
            name = file_name_of(change.to);
            kind = ActivityKind::kMovedLocal;
            return renamed(session, engine, change, handed);
          }
        },
        record.change);
    if (!outcome) {
      tally.error = outcome.error().message();
      // A file that failed the same way before was reported then.
      if (memory != nullptr && handed && !memory->take_failure(session, handed->key, handed->path, outcome.error())) {
        continue;
      }
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(outcome.error()));
      emit_activity(*session.app, session.state, ActivityKind::kSyncError, name,
                    placement_error_message(outcome.error().message()), /*is_mine=*/false);
      continue;
    }
    if (memory != nullptr && handed) memory->took(handed->key);
    if (*outcome == Outcome::kNotQueued) continue;
    if (*outcome == Outcome::kMoved) kind = ActivityKind::kMovedLocal;
    ++tally.enqueued;
    if (kind) {
      emit_activity(*session.app, session.state, *kind, name, std::nullopt, /*is_mine=*/true);
    }
  }
}

}  // namespace quenzil::app
