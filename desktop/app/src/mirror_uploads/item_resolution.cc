/*
 * Maps a local relative path to its server item, its revision and its parent folder item. Paths
 * are translated through the engine's queued moves, so an item the user moved is found at its new
 * path. The candidates come from the engine's path lookup, with tombstones dropped.
 */
#include "app/src/mirror_uploads/item_resolution.h"

#include <algorithm>
#include <vector>

#include "app/src/mirror_uploads/mirror_uploads_log.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// The live items at `path`, in id order.
std::vector<const store::LocalItemState*> live_items_at(engine::SyncEngine& engine,
                                                        std::string_view path) {
  std::vector<const store::LocalItemState*> live;
  // Only ids that items_at_path lists are looked up, so the cost follows the number of items at
  // this path.
  for (const std::string& id : engine.items_at_path(path)) {
    const store::LocalItemState& entry = engine.state().items.at(id);
    // Deleted entries are tombstones and never stand for a file.
    if (!entry.deleted) live.push_back(&entry);
  }
  return live;
}

}  // namespace

std::optional<std::string> live_item_at_path(engine::SyncEngine& engine, std::string_view path) {
  const auto live = live_items_at(engine, path);
  if (live.empty()) return std::nullopt;
  // The first entry in the list, so the lowest id wins when several live items share the path.
  return live.front()->item_id;
}

ResolvedPath resolve_item_for_path(engine::SyncEngine& engine, std::string_view path,
                                   std::optional<std::string_view> revision_hint) {
  std::string key(path);
  // Backslashes become slashes, so "Docs\\Reports\\q1.txt" resolves like "Docs/Reports/q1.txt".
  std::replace(key.begin(), key.end(), '\\', '/');
  ResolvedPath resolved;
  // A file or folder the user moved here stands for its item before the
  // server has taken the move; one moved away from here does not.
  const QueuedPaths queued(engine);
  // Looks at the path the key had before the queued moves, then keeps only items whose path after
  // the moves is exactly the key. This drops items that were moved away from here.
  auto matches = live_items_at(engine, queued.before(key));
  // With no queued moves, before and after are the same path, so the filter is skipped.
  if (!queued.none()) {
    std::erase_if(matches, [&](const store::LocalItemState* item) { return queued.after(item->path) != key; });
  }
  if (matches.size() > 1) {
    QZ_LOG_WARN(kMirrorUploadsLogTarget,
                "multiple live items matched path '{}' ({} records); preferring manifest-backed item", key,
                matches.size());
  }
  if (!matches.empty()) {
    const store::LocalItemState* item = matches.front();
    // The hint only picks among matches. A hint that matches none leaves the first item in id
    // order.
    if (revision_hint) {
      const auto hinted = std::find_if(matches.begin(), matches.end(), [&](const store::LocalItemState* m) {
        return m->revision_id == *revision_hint;
      });
      if (hinted != matches.end()) item = *hinted;
    }
    resolved.item_id = item->item_id;
    resolved.revision_id = item->revision_id;
  }
  const size_t slash = key.rfind('/');
  // For "top.txt" the parent text is empty, which resolves to the item whose path is "". For
  // "Docs/a.txt" it is "Docs".
  const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(key).substr(0, slash);
  // The parent also goes through the queued moves, so a renamed folder is found under its new
  // name.
  resolved.parent_item_id = queued.live_item_at(parent);
  return resolved;
}

std::string unmatched_folder_message(std::string_view key) {
  const size_t slash = key.rfind('/');
  // A slash at index 0, as in "/x.txt", does not count as a parent folder, so that key and "" get
  // the top-level text.
  if (slash != std::string_view::npos && slash > 0) return could_not_match_text(key);
  return std::string(kTopLevelText);
}

}  // namespace quenzil::app
