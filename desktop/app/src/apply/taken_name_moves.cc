#include "app/src/apply/taken_name_moves.h"

#include <utility>
#include <vector>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/conflict_keeping.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/index/indexed_item.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/push.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The item-map path of the name `move` gives in its folder; none when the
// folder is not a live item.
std::optional<std::string> path_moved_to(engine::SyncEngine& engine, const store::MoveRequest& move) {
  const auto& items = engine.state().items;
  const auto folder = items.find(move.new_parent_item_id);
  if (folder == items.end() || folder->second.deleted) return std::nullopt;
  const std::string& parent = folder->second.path;
  return parent.empty() ? move.new_name : parent + "/" + move.new_name;
}

// Whether another live item than `move`'s own is at the path it names.
bool name_taken(engine::SyncEngine& engine, const store::MoveRequest& move, const std::string& path) {
  const store::LocalItemState* there = first_live_item_at_path(engine, path);
  return there != nullptr && there->item_id != move.item_id;
}

// Where a taken name sends the item `move` moves: the server's item under
// the conflicted-copy name beside the path the move names, made there; none
// when the name is not taken, the item is not a live one of the kind
// wanted, or the server's move fails.
std::optional<protocol::SyncItem> move_aside(const AppState& state, engine::SyncEngine& engine,
                                             const fs::path& sync_root, const store::MoveRequest& move,
                                             const std::string& local_key, bool folder) {
  std::optional<std::string> path = path_moved_to(engine, move);
  if (!path) return std::nullopt;
  if (!name_taken(engine, move, *path)) {
    // The refusal may stand on a colleague's change not pulled yet.
    if (auto pulled = engine::pull_changes(engine); !pulled) return std::nullopt;
    path = path_moved_to(engine, move);
    if (!path || !name_taken(engine, move, *path)) return std::nullopt;
  }
  const auto& items = engine.state().items;
  const auto item = items.find(move.item_id);
  if (item == items.end() || item->second.deleted || is_folder_revision(item->second.revision_id) != folder) {
    return std::nullopt;
  }
  const std::string folder_path = path->substr(0, path->size() - move.new_name.size());
  const fs::path copy = local_conflict_copy_path(state, local_path_for_key(sync_root, local_key),
                                                 [&](const fs::path& candidate) {
                                                   return first_live_item_at_path(
                                                              engine, folder_path + candidate.filename().string()) !=
                                                          nullptr;
                                                 });
  const std::string name = copy.filename().string();
  auto moved = engine::move_item(engine, store::MoveRequest{.item_id = move.item_id,
                                                            .new_parent_item_id = move.new_parent_item_id,
                                                            .new_name = name,
                                                            .expected_revision = item->second.revision_id});
  if (!moved) {
    QZ_LOG_WARN(kApplyLogTarget, "could not move '{}' under the free name '{}': {}", local_key, name,
                base::format_error_chain(moved.error()));
    return std::nullopt;
  }
  if (!moved->saved) {
    QZ_LOG_WARN(kApplyLogTarget, "moved '{}' under the free name '{}' but could not save the state: {}", local_key,
                name, base::format_error_chain(moved->saved.error()));
  }
  QZ_LOG_INFO(kApplyLogTarget, "'{}' is taken on the server; the {} moved there goes under '{}'", *path,
              folder ? "folder" : "file", name);
  return std::move(moved->value);
}

// The manifest's entries at and below `from` go at and below `to`.
void move_entries(SyncManifest& manifest, const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, ManifestEntry>> moving;
  manifest.entries.for_each([&](std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                                const std::optional<LocalStamp>& stamp) {
    if (key_at_or_below(key, from)) {
      moving.emplace_back(std::string(key), ManifestEntry(std::string(revision_id), sha256, stamp));
    }
    return true;
  });
  for (const auto& [key, entry] : moving) manifest.forget(key);
  for (const auto& [key, entry] : moving) {
    const std::string moved = to + key.substr(from.size());
    if (entry.sha256.text().empty()) {
      manifest.record_folder(moved, entry.revision_id);
      continue;
    }
    manifest.record(moved, entry.revision_id, entry.sha256);
    if (entry.stamp) manifest.set_stamp(moved, *entry.stamp);
  }
}

// The synced files of the folder the user moved to `local_key` (the
// manifest has them at and below `from_key` or `local_key`) that are no
// longer in it as it goes to `copy_key`: the user deleted or moved them
// there just before, and the record of that change comes after the
// folder went, naming the path below `local_key`, where a colleague's file
// may stand by then. Each is noted by that path with the revision synced
// (gone_before_server_moves), so that the record takes the item where the
// folder went, and the folder's pass leaves it gone meanwhile.
void note_files_gone_before(const AppState& state, const SyncManifest& manifest, const fs::path& sync_root,
                            const std::string& from_key, const std::string& local_key, const std::string& copy_key) {
  std::vector<std::pair<std::string, std::string>> gone;
  for (const std::string& folder : {from_key, local_key}) {
    manifest.entries.for_each([&](std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
                                  const std::optional<LocalStamp>&) {
      if (sha256.text().empty() || revision_id.empty() || !key_at_or_below(key, folder)) return true;
      const std::string_view rest = key.substr(folder.size());
      const auto there = state.fs->link_info(local_path_for_key(sync_root, copy_key + std::string(rest)));
      if (there && !*there) gone.emplace_back(local_key + std::string(rest), std::string(revision_id));
      return true;
    });
  }
  if (gone.empty()) return;
  auto notes = state.gone_before_server_moves->lock();
  for (auto& [key, revision] : gone) {
    QZ_LOG_DEBUG(kApplyLogTarget, "{} was gone before its folder went under a free name", key);
    notes->insert_or_assign(std::move(key), std::move(revision));
  }
}

}  // namespace

std::optional<ConflictedUploadRecord> move_under_free_name(const AppState& state, engine::SyncEngine& engine,
                                                           const fs::path& sync_root, const store::MoveRequest& move,
                                                           const std::string& local_key, const std::string& sha256,
                                                           const std::string& synced_revision) {
  std::optional<protocol::SyncItem> moved = move_aside(state, engine, sync_root, move, local_key, /*folder=*/false);
  if (!moved) return std::nullopt;
  std::optional<std::string> bytes_revision;
  if (!sha256.empty() && !synced_revision.empty() && !moved->content_hash.empty() &&
      !same_hash(moved->content_hash, sha256)) {
    bytes_revision = synced_revision;
  }
  return ConflictedUploadRecord{.path = local_key,
                                .item_id = std::nullopt,
                                .sha256 = sha256,
                                .copy = std::move(*moved),
                                .bytes_revision = std::move(bytes_revision)};
}

bool move_folder_under_free_name(const AppState& state, engine::SyncEngine& engine, const fs::path& sync_root,
                                 const store::MoveRequest& move, const std::string& from_key,
                                 const std::string& local_key) {
  std::optional<protocol::SyncItem> moved = move_aside(state, engine, sync_root, move, local_key, /*folder=*/true);
  if (!moved) return false;
  const fs::path target = local_path_for_key(sync_root, local_key);
  const fs::path copy = target.parent_path() / moved->name;
  const std::optional<std::string> copy_key = relative_key(sync_root, copy);
  auto here = state.fs->link_info(target);
  auto there = state.fs->link_info(copy);
  if (!copy_key || !here || !*here || (**here).type != base::FileType::kFolder || !there || *there) {
    QZ_LOG_WARN(kApplyLogTarget, "the folder '{}' stays where it is here; the folder's pass follows the server", local_key);
    return true;
  }
  {
    OwnWriteWindow hidden(state);
    hidden.add(target);
    hidden.add(copy);
    if (auto renamed = state.fs->rename(target, copy); !renamed) {
      QZ_LOG_WARN(kApplyLogTarget, "could not move the folder {} to {}: {}", local_key, *copy_key,
                  base::format_error_chain(renamed.error()));
      return true;
    }
    base::ignore_result(state.fs->sync_folder(copy.parent_path()));
    {
      const auto manifest = state.manifest->lock();
      note_files_gone_before(state, *manifest, sync_root, from_key, local_key, *copy_key);
      move_entries(*manifest, from_key, *copy_key);
      move_entries(*manifest, local_key, *copy_key);
      if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
        QZ_LOG_WARN(kApplyLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
      }
    }
    hidden.close_after_quiet_period();
  }
  const std::string path = store::trim_leading_slashes(moved->path);
  const std::string taken = path.substr(0, path.size() - moved->name.size()) + move.new_name;
  const store::LocalItemState* colleagues = first_live_item_at_path(engine, taken);
  record_kept_conflict(state, colleagues != nullptr ? std::string(colleagues->item_id) : moved->item_id, local_key,
                       colleagues != nullptr ? std::string(colleagues->revision_id) : std::string(), copy);
  if (auto saved = save_conflicts(*state.fs, *state.conflicts->lock(), state.data_dir); !saved) {
    QZ_LOG_WARN("quenzil_tauri_lib::conflict", "failed to persist conflict store: {}",
                base::format_error_chain(saved.error()));
  }
  return true;
}

}  // namespace quenzil::app
