#include "app/src/apply/taken_name_moves.h"

#include <utility>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/conflict_keeping.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/index/indexed_item.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/push.h"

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

}  // namespace

std::optional<ConflictedUploadRecord> move_under_free_name(const AppState& state, engine::SyncEngine& engine,
                                                           const fs::path& sync_root, const store::MoveRequest& move,
                                                           const std::string& local_key, const std::string& sha256) {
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
  if (item == items.end() || item->second.deleted || is_folder_revision(item->second.revision_id)) {
    return std::nullopt;
  }
  const std::string folder = path->substr(0, path->size() - move.new_name.size());
  const fs::path copy = local_conflict_copy_path(state, local_path_for_key(sync_root, local_key),
                                                 [&](const fs::path& candidate) {
                                                   return first_live_item_at_path(
                                                              engine, folder + candidate.filename().string()) !=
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
  QZ_LOG_INFO(kApplyLogTarget, "'{}' is taken on the server; the file moved there goes under '{}'", *path, name);
  return ConflictedUploadRecord{
      .path = local_key, .item_id = std::nullopt, .sha256 = sha256, .copy = std::move(moved->value)};
}

}  // namespace quenzil::app
