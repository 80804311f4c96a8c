// FileSystem::walk: the depth-first walk below a folder that never follows
// a link, built on list_entries. Callers: the sweep of leftover part files,
// the local search, the file watcher's folder tree.
#include <utility>
#include <vector>

#include "base/file_system.h"

namespace quenzil::base {

void FileSystem::walk(const std::filesystem::path& folder, Links links, const WalkVisitor& visit,
                      const WalkFailure& unlisted) {
  struct Level {
    std::filesystem::path path;
    std::filesystem::path relative;
    std::vector<FolderEntry> entries;
    size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](std::filesystem::path path, std::filesystem::path relative, Links folder_links) {
    Result<std::vector<FolderEntry>> entries = list_entries(path, folder_links);
    if (!entries) {
      if (unlisted) unlisted(path, entries.error());
      return;
    }
    levels.push_back(Level{std::move(path), std::move(relative), std::move(*entries), 0});
  };
  enter(folder, {}, links);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const FolderEntry& entry = level.entries[level.next++];
    WalkEntry seen{level.path / entry.name, level.relative / entry.name, entry.type};
    const WalkStep step = visit(seen);
    if (step == WalkStep::kStop) return;
    if (step == WalkStep::kEnter && seen.type == FileType::kFolder) {
      enter(std::move(seen.path), std::move(seen.relative), Links::kRefuse);
    }
  }
}

}  // namespace quenzil::base
