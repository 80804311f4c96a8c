// The folders the inotify reader watches: the two-way map between watch
// descriptors and folders (relative to the sync root), and the walks that
// put a folder and everything below it under watch. Private to the watcher;
// used by the reader's thread alone (and by its start, before the thread).
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// What every folder is watched for. IN_MODIFY fires on every write; the
// reader reports a file once its writer closes it, or once writes through a
// descriptor held open (or a truncate(2), which no close follows) have
// stopped for a while.
inline constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                       IN_EXCL_UNLINK;

class InotifyTree {
 public:
  // inotify_add_watch; tests pass one that fails.
  using AddWatch = int (*)(int fd, const char* path, uint32_t mask);
  // Called with the absolute path of each regular file a walk finds.
  using FileVisitor = std::function<void(const std::filesystem::path&)>;

  // Lists folders through `files`, which must outlive the tree.
  InotifyTree(base::FileSystem& files, std::filesystem::path root, AddWatch add_watch = ::inotify_add_watch)
      : files_(files), root_(std::move(root)), add_watch_(add_watch) {}

  const std::filesystem::path& root() const { return root_; }

  // Watches the root on `inotify_fd` (a link that is the root itself is
  // followed; links below it never are) and every folder below it. Fails
  // when the root cannot be watched: "failed to watch <root>", with the
  // system's reason. Problems below the root are added to `problems`.
  base::Status watch_all(int inotify_fd, const FileVisitor& on_file, std::vector<base::Error>& problems);

  // Watches folder `rel` and every folder below it that is not there yet,
  // calling `on_file` for each regular file inside (none when empty) and
  // `on_folder`, when given, for each folder below `rel` that it finds. A
  // folder that vanished meanwhile is passed over; the first time the
  // system runs out of watches, and for any other failure, a problem is
  // added. Folders with ignored names are not entered. False when `rel` was
  // found watched under another name: moved here, the report of its move
  // still to be read, it is no new folder.
  bool watch_subtree(int inotify_fd, const std::string& rel, const FileVisitor& on_file,
                     std::vector<base::Error>& problems, const FileVisitor& on_folder = {});

  // The folder a descriptor watches, relative to the root ("" for the root).
  const std::string* rel_of(int wd) const;
  bool is_watched(const std::string& rel) const { return wds_.contains(rel); }
  bool is_root(int wd) const { return wd == root_wd_; }
  size_t size() const { return rels_.size(); }

  // The root joined with `rel` and `name` (either may be empty), spelled as
  // the root was given: the form the client's writers lock.
  std::filesystem::path absolute(const std::string& rel, std::string_view name = {}) const;

  // Folder `from` and everything below it now live under `to`.
  void moved(const std::string& from, const std::string& to);
  // The folders below watched folder `rel` that are not watched, relative
  // to the root, outermost only (what is below them is not looked at): one
  // made in a folder just before that folder was renamed, its watch asked
  // for under the old name after the rename, is one. One watched under
  // another name is not: moved there from elsewhere in the sync folder, the
  // kernel's report of that move, still to be read, tells of it. Folders
  // with ignored names are passed over. Blocking (a walk of `rel`).
  std::vector<std::string> unwatched_below(int inotify_fd, const std::string& rel);
  // Stops watching folder `rel` and everything below it.
  void unwatch_subtree(int inotify_fd, const std::string& rel);
  // Where the folder watched as `rel` went, when a walk found it under
  // another name before the kernel's report of the move was read (moved
  // into a folder not watched yet, the kernel cannot name where it went):
  // its watches follow it there already. The note goes.
  std::optional<std::string> take_moved_unseen(const std::string& rel);
  // The kernel dropped the watch (IN_IGNORED).
  void forget(int wd);
  // Forgets every watch, for a fresh inotify instance.
  void clear();

 private:
  enum class Watched : uint8_t {
    kNew,        // newly watched, to be walked
    kNot,        // not watched, or watched already under this name or another (a bind mount)
    kMovedHere,  // watched under a name it no longer has: moved here, its watches follow
  };
  // Watches `folder` (relative to the root).
  Watched watch(int inotify_fd, const std::string& folder, std::vector<base::Error>& problems);
  // Whether the folder watched as `old_rel` is no longer there but at `now`.
  bool left_for(const std::string& old_rel, const std::filesystem::path& now) const;
  void erase(int wd);
  // The entries of `rels` at `rel` and below it.
  std::vector<std::pair<std::string, int>> subtree(const std::string& rel) const;

  base::FileSystem& files_;
  std::filesystem::path root_;
  AddWatch add_watch_;
  int root_wd_ = -1;
  bool told_watch_limit_ = false;
  std::unordered_map<int, std::string> rels_;  // watch descriptor → folder
  std::map<std::string, int> wds_;             // folder → watch descriptor, sorted for subtrees
  std::map<std::string, std::string> moved_unseen_;  // old name → new, see take_moved_unseen
};

// "a/b" + "c" = "a/b/c"; "" + "c" = "c".
std::string join_rel(const std::string& rel, std::string_view name);

}  // namespace quenzil::app
