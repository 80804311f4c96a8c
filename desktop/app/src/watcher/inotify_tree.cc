#include "app/src/watcher/inotify_tree.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/src/watcher/local_names.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string join_rel(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string joined;
  joined.reserve(rel.size() + 1 + name.size());
  joined.append(rel).push_back('/');
  joined.append(name);
  return joined;
}

fs::path InotifyTree::absolute(const std::string& rel, std::string_view name) const {
  fs::path path = root_;
  if (!rel.empty()) path /= rel;
  if (!name.empty()) path /= name;
  return path;
}

base::Status InotifyTree::watch_all(int inotify_fd, const FileVisitor& on_file, std::vector<base::Error>& problems) {
  const int wd = add_watch_(inotify_fd, root_.c_str(), kWatchMask);
  if (wd < 0) return base::fail("failed to watch " + root_.string(), base::Error(std::strerror(errno)));
  watch_subtree(inotify_fd, "", on_file, problems);
  return {};
}

bool InotifyTree::watch_subtree(int inotify_fd, const std::string& rel, const FileVisitor& on_file,
                                std::vector<base::Error>& problems, const FileVisitor& on_folder) {
  const Watched top = watch(inotify_fd, rel, problems);
  if (top != Watched::kNew) return top != Watched::kMovedHere;
  // Below the root a link is never followed: a link to a folder outside
  // the sync folder must not bring that folder under watch.
  files_.walk(
      absolute(rel), rel.empty() ? base::Links::kFollow : base::Links::kRefuse,
      [&](const base::WalkEntry& entry) {
        if (entry.type == base::FileType::kFolder) {
          if (is_ignored_name_text(base::utf8::lossy(entry.path.filename().native()))) return base::WalkStep::kNext;
          // Reported even when it cannot be watched: the folder itself still
          // syncs. A folder moved here is not new: the report of its move,
          // still to be read, tells of it.
          const Watched watched = watch(inotify_fd, join_rel(rel, entry.relative.native()), problems);
          if (watched != Watched::kMovedHere && on_folder) on_folder(entry.path);
          return watched == Watched::kNew ? base::WalkStep::kEnter : base::WalkStep::kNext;
        }
        if (entry.type == base::FileType::kRegular && on_file) on_file(entry.path);
        return base::WalkStep::kNext;
      },
      [&](const fs::path& folder, const base::Error& error) {
        // Gone, or not a folder (a link) by now.
        const std::optional<int> code = error.system_code();
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) return;
        problems.emplace_back(fmt::format("cannot list {}: {}", folder.string(), base::root_cause(error).message()));
      });
  return true;
}

InotifyTree::Watched InotifyTree::watch(int inotify_fd, const std::string& folder,
                                        std::vector<base::Error>& problems) {
  const fs::path path = absolute(folder);
  const bool below_root = !folder.empty();
  const int wd = add_watch_(inotify_fd, path.c_str(), kWatchMask | (below_root ? IN_DONT_FOLLOW : 0));
  if (wd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Watched::kNot;  // gone, or not a folder (a link) by now
    if (err == ENOSPC) {
      if (told_watch_limit_) return Watched::kNot;
      told_watch_limit_ = true;
      problems.emplace_back(fmt::format(
          "cannot watch {}: the system's limit of inotify watches is reached (raise "
          "fs.inotify.max_user_watches); changes in folders left unwatched are found by the next full scan",
          path.string()));
      return Watched::kNot;
    }
    problems.emplace_back(fmt::format("cannot watch {}: {}", path.string(), std::strerror(err)));
    return Watched::kNot;
  }
  if (const auto known = rels_.find(wd); known != rels_.end() && known->second != folder) {
    // One folder reached twice: through a bind mount it is watched and
    // walked once. Gone from the name it was watched under, it was moved
    // here before that move was read, and its watches follow it.
    if (!left_for(known->second, path)) return Watched::kNot;
    const std::string old_rel = known->second;
    moved(old_rel, folder);
    moved_unseen_.insert_or_assign(old_rel, folder);
    return Watched::kMovedHere;
  }
  if (const auto stale = wds_.find(folder); stale != wds_.end() && stale->second != wd) erase(stale->second);
  rels_[wd] = folder;
  wds_[folder] = wd;
  if (!below_root) root_wd_ = wd;
  return Watched::kNew;
}

bool InotifyTree::left_for(const std::string& old_rel, const fs::path& now) const {
  if (old_rel.empty()) return false;
  const auto there = files_.link_info(now);
  const auto old = files_.link_info(absolute(old_rel));
  if (!there || !*there || !old) return false;
  return !*old || (*old)->device != (*there)->device || (*old)->inode != (*there)->inode;
}

std::optional<std::string> InotifyTree::take_moved_unseen(const std::string& rel) {
  const auto found = moved_unseen_.find(rel);
  if (found == moved_unseen_.end()) return std::nullopt;
  std::string to = std::move(found->second);
  moved_unseen_.erase(found);
  return to;
}

const std::string* InotifyTree::rel_of(int wd) const {
  const auto it = rels_.find(wd);
  return it == rels_.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, int>> InotifyTree::subtree(const std::string& rel) const {
  std::vector<std::pair<std::string, int>> found;
  if (rel.empty()) {
    found.assign(wds_.begin(), wds_.end());
    return found;
  }
  if (const auto self = wds_.find(rel); self != wds_.end()) found.emplace_back(*self);
  const std::string prefix = rel + "/";
  for (auto it = wds_.lower_bound(prefix); it != wds_.end() && it->first.starts_with(prefix); ++it) {
    found.emplace_back(*it);
  }
  return found;
}

void InotifyTree::moved(const std::string& from, const std::string& to) {
  if (from == to) return;
  // A folder renamed over an empty one replaces it; the old watches there
  // end with their own IN_IGNORED.
  for (const auto& [rel, wd] : subtree(to)) erase(wd);
  for (const auto& [rel, wd] : subtree(from)) {
    wds_.erase(rel);
    std::string renamed = to + rel.substr(from.size());
    wds_[renamed] = wd;
    rels_[wd] = std::move(renamed);
  }
}

std::vector<std::string> InotifyTree::unwatched_below(int inotify_fd, const std::string& rel) {
  std::vector<std::string> found;
  files_.walk(
      absolute(rel), base::Links::kRefuse,
      [&](const base::WalkEntry& entry) {
        if (entry.type != base::FileType::kFolder) return base::WalkStep::kNext;
        if (is_ignored_name_text(base::utf8::lossy(entry.path.filename().native()))) return base::WalkStep::kNext;
        std::string folder = join_rel(rel, entry.relative.native());
        if (wds_.contains(folder)) return base::WalkStep::kEnter;
        // Asking for a watch the folder has already gives its descriptor.
        const int wd = add_watch_(inotify_fd, entry.path.c_str(), kWatchMask | IN_DONT_FOLLOW);
        if (wd >= 0 && rels_.contains(wd)) return base::WalkStep::kNext;
        found.push_back(std::move(folder));
        return base::WalkStep::kNext;
      },
      [](const fs::path&, const base::Error&) {});  // gone meanwhile: its own events tell
  return found;
}

void InotifyTree::unwatch_subtree(int inotify_fd, const std::string& rel) {
  for (const auto& [folder, wd] : subtree(rel)) {
    ::inotify_rm_watch(inotify_fd, wd);
    erase(wd);
  }
}

void InotifyTree::forget(int wd) { erase(wd); }

void InotifyTree::clear() {
  rels_.clear();
  wds_.clear();
  moved_unseen_.clear();
  root_wd_ = -1;
}

void InotifyTree::erase(int wd) {
  const auto it = rels_.find(wd);
  if (it == rels_.end()) return;
  if (const auto back = wds_.find(it->second); back != wds_.end() && back->second == wd) wds_.erase(back);
  rels_.erase(it);
  if (wd == root_wd_) root_wd_ = -1;
}

}  // namespace quenzil::app
