/*
 * Builds delete requests for server folders that the manifest records as synced here, that are
 * gone from the sync folder, and that hold no live server file at any depth. One pass over the
 * engine's item map collects the candidate folders and marks every ancestor of each live file as
 * holding. The folders left after that are sorted by path, and only the topmost of each tree is
 * kept. A folder is also dropped when a queued or failed change names a path at, above or below
 * it.
 */
#include "app/src/daemon/emptied_folder_deletes.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/index/indexed_item.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {
namespace {

// The ids of the items a change names: the item moved or deleted, and the
// folder something goes into.
std::vector<std::string> ids_named(const store::PendingMutation& mutation) {
  // An upload names its parent, plus its own item when it has an id. A folder create names only
  // its parent. A move names both the item and its new parent. Every other kind names just its
  // item_id.
  return std::visit(
      [](const auto& change) -> std::vector<std::string> {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, store::QueuedUpload>) {
          std::vector<std::string> ids{change.upload.parent_item_id};
          if (change.upload.item_id) ids.push_back(*change.upload.item_id);
          return ids;
        } else if constexpr (std::is_same_v<T, store::CreateFolderInput>) {
          return {change.parent_item_id};
        } else if constexpr (std::is_same_v<T, store::MoveRequest>) {
          return {change.item_id, change.new_parent_item_id};
        } else {
          return {change.item_id};
        }
      },
      mutation);
}

// The paths, as the item map has them, of what the queued and failed changes name.
std::vector<std::string> changed_paths(const engine::SyncEngine& engine) {
  const auto& items = engine.state().items;
  std::vector<std::string> paths;
  const auto add = [&](const store::PendingMutation& mutation) {
    for (const std::string& id : ids_named(mutation)) {
      const auto found = items.find(id);
      // Ids missing from the item map, or mapped to an empty path, add nothing.
      if (found != items.end() && !found->second.path.empty()) paths.push_back(found->second.path);
    }
  };
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) add(record.mutation);
  for (const store::FailedMutationRecord& record : engine.state().failed_mutations) add(record.mutation);
  return paths;
}

// "a/b/c" gives "a/b", and "a" gives an empty view; the caller's loop stops on that empty result.
std::string_view parent_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

}  // namespace

std::vector<store::DeleteRequest> emptied_folder_deletes(const engine::SyncEngine& engine,
                                                         const SyncManifest& manifest,
                                                         const std::function<bool(const std::string& key)>& gone_here) {
  // The folders that hold a file on the server, at any depth.
  std::set<std::string, std::less<>> holding;
  std::vector<const store::LocalItemState*> synced_folders;
  for (const auto& [id, item] : engine.state().items) {
    // A path with no '/' is skipped, so top-level folders are never candidates, and a top-level
    // file marks no folder.
    if (item.deleted || item.item_id.empty() || item.path.find('/') == std::string::npos) continue;
    if (is_folder_revision(item.revision_id)) {
      if (manifest.holds_folder(item.path)) synced_folders.push_back(&item);
      continue;
    }
    // The walk stops at the first ancestor already present, because an earlier walk inserted all
    // of its ancestors too. For example, "a/b/c.txt" inserts "a/b" and then "a"; a later
    // "a/b/d.txt" finds "a/b" already there and stops.
    for (std::string_view above = parent_of(item.path); !above.empty(); above = parent_of(above)) {
      if (!holding.emplace(above).second) break;
    }
  }
  std::vector<const store::LocalItemState*> emptied;
  for (const store::LocalItemState* folder : synced_folders) {
    if (!holding.contains(folder->path) && gone_here(folder->path)) emptied.push_back(folder);
  }
  // Returning early skips building the changed paths when there is nothing to filter.
  if (emptied.empty()) return {};
  // Lexicographic order puts "a" before "a/b", so a parent is taken before its descendants are
  // checked.
  std::ranges::sort(emptied, {}, &store::LocalItemState::path);
  const std::vector<std::string> changed = changed_paths(engine);
  std::vector<store::DeleteRequest> deletes;
  std::vector<std::string_view> taken;
  for (const store::LocalItemState* folder : emptied) {
    const std::string_view path = folder->path;
    // Below one taken already: it goes with it.
    if (std::ranges::any_of(taken, [&](std::string_view above) { return key_at_or_below(path, above); })) continue;
    // A change at, above or below the folder leaves the whole folder alone, in both directions.
    if (std::ranges::any_of(changed, [&](const std::string& at) {
          return key_at_or_below(at, path) || key_at_or_below(path, at);
        })) {
      continue;
    }
    taken.push_back(path);
    // The delete expects the folder's recorded revision.
    deletes.push_back(store::DeleteRequest{.item_id = folder->item_id, .expected_revision = folder->revision_id});
  }
  return deletes;
}

}  // namespace quenzil::app
