/*
 * Finds queued deletes of synced files whose file stands at the same path again with the bytes the
 * manifest records there, and tidies up around deletes. returned_file_delete_held_back judges one
 * delete; drop_returned_file_deletes takes every such delete out of the queue and saves the
 * engine's state. queued_file_deletes snapshots the file deletes before a drain, and
 * forget_files_back_after_their_deletes takes that snapshot with the ids the server applied and
 * drops manifest entries for paths that hold a regular file again. All but the last read the
 * engine, which the caller holds locked.
 */
#include "app/src/daemon/returned_file_deletes.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "app/src/daemon/recorded_bytes.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {

namespace {

// The path a queued new file, upload or folder goes to, when the item map
// knows its folder.
std::optional<std::string> queued_place(const engine::SyncEngine& engine, std::string_view parent_item_id,
                                        std::string_view name) {
  // A parent that is unknown or deleted yields no path, so such a change never matches any key.
  const auto parent = engine.state().items.find(parent_item_id);
  if (parent == engine.state().items.end() || parent->second.deleted) return std::nullopt;
  // Keys join the parent's path and the name with "/": parent "Team/Docs" and name "a.txt" give
  // "Team/Docs/a.txt".
  return parent->second.path.str() + "/" + std::string(name);
}

// Where a queued upload or new folder goes; moves are QueuedPaths's.
std::optional<std::string> place_of(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  if (const auto* upload = std::get_if<store::QueuedUpload>(&mutation)) {
    return queued_place(engine, upload->upload.parent_item_id, upload->upload.name);
  }
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) {
    return queued_place(engine, folder->parent_item_id, folder->name);
  }
  return std::nullopt;
}

// Whether a queued change takes something to `key`: a move (as a path,
// once the moves before it are done), an upload or a new folder.
bool something_queued_to(engine::SyncEngine& engine, const std::string& key) {
  // QueuedPaths gives each move's destination as a path after the moves queued before it.
  const QueuedPaths queued(engine);
  if (std::ranges::any_of(queued.moves(), [&](const QueuedPaths::Move& move) { return move.to == key; })) return true;
  return std::ranges::any_of(engine.state().pending_mutations, [&](const store::PendingMutationRecord& record) {
    // An empty optional never equals the key, so changes without a known place never count.
    return place_of(engine, record.mutation) == key;
  });
}

// Whether a live item other than `item_id` has the revision `revision_id`.
bool revision_of_another_item(const engine::SyncEngine& engine, std::string_view item_id,
                              std::string_view revision_id) {
  return std::ranges::any_of(engine.state().items, [&](const auto& entry) {
    const store::LocalItemState& item = entry.second;
    return entry.first != item_id && !item.deleted && item.revision_id == revision_id;
  });
}

}  // namespace

std::optional<std::string> returned_file_delete_held_back(engine::SyncEngine& engine, const std::string& item_id,
                                                          const SyncManifest& manifest, base::FileSystem& files,
                                                          const std::filesystem::path& root) {
  const auto found = engine.state().items.find(item_id);
  // Deletes of folders, and of items the engine does not know or already marks deleted, are never
  // held back.
  if (found == engine.state().items.end() || found->second.deleted || is_folder_revision(found->second.revision_id)) {
    return std::nullopt;
  }
  const std::string key = found->second.path.str();
  const auto synced = manifest.entries.find(key);
  // Without a manifest entry or its sha256 the bytes cannot be compared, so the delete goes.
  if (synced == manifest.entries.end() || synced->second.sha256.text().empty()) return std::nullopt;
  if (!holds_recorded_bytes(files, root, key, synced->second)) return std::nullopt;
  // Something else queued to this path means the file there may be that change's, not this item
  // back in its place.
  if (something_queued_to(engine, key)) return std::nullopt;
  // The bytes synced there are another item's (a file of the user's folder,
  // moved onto the name as a colleague moved this item there): not this
  // item back at its place.
  if (revision_of_another_item(engine, item_id, synced->second.revision_id)) return std::nullopt;
  // The held-back reason, worded around the key: for "Team/a.txt" it reads "'Team/a.txt' stands
  // here again with the bytes synced there".
  return "'" + key + "' stands here again with the bytes synced there";
}

base::Result<std::vector<std::string>> drop_returned_file_deletes(engine::SyncEngine& engine,
                                                                  const SyncManifest& manifest,
                                                                  base::FileSystem& files,
                                                                  const std::filesystem::path& root) {
  std::vector<std::string> dropped_ids;
  std::vector<std::string> keys;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
    if (deletion == nullptr) continue;
    if (!returned_file_delete_held_back(engine, deletion->item_id, manifest, files, root)) continue;
    dropped_ids.push_back(record.mutation_id);
    // The lookup cannot miss: returned_file_delete_held_back answered a reason only after finding
    // the item live.
    keys.push_back(engine.state().items.find(deletion->item_id)->second.path.str());
  }
  // With nothing dropped the queue is untouched and no save is made.
  if (dropped_ids.empty()) return keys;
  std::erase_if(engine.pending_mutations(), [&](const store::PendingMutationRecord& record) {
    return std::ranges::find(dropped_ids, record.mutation_id) != dropped_ids.end();
  });
  // A failed save is returned as the error, and the keys are then not returned.
  QZ_TRY_VOID(engine.persist_state());
  return keys;
}

std::vector<QueuedFileDelete> queued_file_deletes(const engine::SyncEngine& engine) {
  std::vector<QueuedFileDelete> deletes;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
    if (deletion == nullptr) continue;
    const auto found = engine.state().items.find(deletion->item_id);
    // The same filter as returned_file_delete_held_back's first check: only live, non-folder items
    // are snapshotted.
    if (found == engine.state().items.end() || found->second.deleted ||
        is_folder_revision(found->second.revision_id)) {
      continue;
    }
    // The path and revision are taken now, before the drain may change or remove the item.
    deletes.push_back({record.mutation_id, found->second.path.str(), found->second.revision_id.str()});
  }
  return deletes;
}

std::vector<std::string> forget_files_back_after_their_deletes(const std::vector<QueuedFileDelete>& deletes,
                                                               const std::vector<std::string>& applied,
                                                               SyncManifest& manifest, base::FileSystem& files,
                                                               const std::filesystem::path& root) {
  std::vector<std::string> back;
  for (const QueuedFileDelete& deleted : deletes) {
    // Deletes the server did not apply leave the manifest alone.
    if (std::ranges::find(applied, deleted.mutation_id) == applied.end()) continue;
    const auto recorded = manifest.entries.find(deleted.path);
    if (recorded == manifest.entries.end()) continue;
    // An entry with no revision counts as this item's; an entry of another revision belongs to
    // another file and stays.
    if (!recorded->second.revision_id.empty() && recorded->second.revision_id != deleted.revision_id) continue;
    const auto path = checked_local_path_for_key(root, deleted.path);
    // A key that checked_local_path_for_key will not map to a local path is skipped.
    if (!path) continue;
    const auto there = files.link_info(*path);
    // Only a regular file counts as back; a failed look, a missing entry or any other type leaves
    // the manifest entry.
    if (!there || !*there || (**there).type != base::FileType::kRegular) continue;
    manifest.forget(deleted.path);
    back.push_back(deleted.path);
  }
  return back;
}

}  // namespace quenzil::app
