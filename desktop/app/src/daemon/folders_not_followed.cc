#include "app/src/daemon/folders_not_followed.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/src/apply/item_chunks.h"
#include "app/src/index/indexed_item.h"
#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {

FoldersNotFollowed::FoldersNotFollowed(engine::SyncEngine& engine,
                                       const std::vector<std::pair<std::string, ManifestEntry>>& entries,
                                       const HeldHere& held_here) {
  std::unordered_map<std::string, std::string> path_by_revision;
  for (const auto& [id, item] : engine.state().items) {
    if (!item.deleted && !item.path.empty() && !is_folder_revision(item.revision_id)) {
      path_by_revision.emplace(item.revision_id, item.path);
    }
  }
  // The server's folder `from` can be at `to` here: nothing is at `from`
  // here, something is at `to`, and the server has nothing at `to`.
  const auto could_be_here = [&](const std::string& from, const std::string& to) {
    return !held_here(from) && held_here(to) && first_live_item_at_path(engine, to) == nullptr;
  };
  std::map<std::string, std::optional<std::string>> told;  // server's path -> here; none: two places
  for (const auto& [key, entry] : entries) {
    if (entry.sha256.text().empty()) continue;
    const auto found = path_by_revision.find(entry.revision_id);
    if (found == path_by_revision.end() || found->second == key) continue;
    const std::vector<std::string_view> local = key_names(key);
    const std::vector<std::string_view> server = key_names(found->second);
    // The folder moved is the outermost one of the names they share at the
    // end that could be: a folder moved into another under its own name
    // shares its name too, while the folder above it stands here as well.
    const size_t shared = std::min({shared_key_tail(local, server), local.size() - 1, server.size() - 1});
    for (size_t tail = shared; tail > 0; --tail) {
      const std::string from = joined_key_names(server, server.size() - tail);
      const std::string to = joined_key_names(local, local.size() - tail);
      // A file a colleague moved on its own tells a folder the server still
      // has (or nothing here): no place of the folder, never a second one.
      if (!could_be_here(from, to)) continue;
      const auto [at, added] = told.try_emplace(from, to);
      if (!added && at->second != to) at->second.reset();
      break;
    }
  }
  for (const auto& [from, to] : told) {
    if (to) here_.emplace(from, *to);
  }
}

std::string FoldersNotFollowed::here(std::string_view path) const {
  // The innermost folder at or above `path`: the longest key that is.
  for (auto at = here_.upper_bound(path); at != here_.begin();) {
    --at;
    if (key_at_or_below(path, at->first)) return at->second + std::string(path.substr(at->first.size()));
  }
  return std::string(path);
}

}  // namespace quenzil::app
