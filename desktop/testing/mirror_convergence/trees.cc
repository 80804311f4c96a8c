/*
 * Builds the trees that the sync test compares and lists how two of them differ. read_folder_tree
 * walks a client's folder on disk; it skips ignored names and anything that vanishes while it is
 * read. read_server_tree walks the drive model one folder at a time through a FolderLister, and
 * walks again whenever the drive's head cursor moved during a walk. tree_differences turns two
 * trees into one line for each path that differs.
 */
#include "testing/mirror_convergence/trees.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "sync-client-windows-cfapi/src/ignored_names.h"

namespace quenzil::testkit::mirror {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; an open failure and a stream left bad after reading are
// separate errors.
base::Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::fail("cannot read " + path.string());
  return bytes;
}

// True when any name along the relative path is one the client ignores, so everything inside an
// ignored folder counts as ignored too.
bool ignored_below(const fs::path& relative) {
  for (const fs::path& part : relative) {
    if (cfapi::is_ignored_name(part.string())) return true;
  }
  return false;
}

// One walk down the space, a folder's listing after its parent's, each
// listing a moment of its own.
base::Result<Tree> walk_server_tree(const DriveModel& drive, const std::string& space_id,
                                    const FolderLister& list) {
  // Depth-first walk: `parents` is a stack of folder item ids, and "" stands for the space's top
  // level. Each folder is listed page by page until the page token comes back empty.
  Tree tree;
  QZ_TRY(const SyncItem space, drive.get_item(space_id));
  // The leading "/" is dropped so that paths match the folder trees, e.g. "/Team" becomes "Team".
  const std::string space_path = space.path.substr(space.path.starts_with('/') ? 1 : 0);
  tree.folders.insert(space_path);
  std::vector<std::string> parents{""};
  while (!parents.empty()) {
    const std::string parent = std::move(parents.back());
    parents.pop_back();
    std::string token;
    do {
      QZ_TRY(const TreePage page, list(parent, token));
      for (const SyncItem& item : page.items) {
        const std::string path = item.path.substr(item.path.starts_with('/') ? 1 : 0);
        if (item.item_type == kItemTypeFile) {
          // A file whose content the model cannot give is read as empty; emplace keeps the first
          // entry if a path repeats.
          tree.files.emplace(path, drive.content(item.item_id).value_or(""));
        } else {
          tree.folders.insert(path);
          // Folders are queued by item id, not by path, since the lister takes a parent item id.
          parents.push_back(item.item_id);
        }
      }
      token = page.next_page_token;
    } while (!token.empty());
  }
  return tree;
}

}  // namespace

base::Result<Tree> read_folder_tree(const fs::path& root) {
  Tree tree;
  std::error_code error;
  // A root that cannot be listed fails the read at once.
  fs::recursive_directory_iterator walk(root, error);
  if (error) return base::fail(fmt::format("cannot list {}: {}", root.string(), error.message()));
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    // The error of the previous increment is checked here, before the entry is used.
    if (error) return base::fail(fmt::format("cannot list below {}: {}", root.string(), error.message()));
    const fs::path relative = walk->path().lexically_relative(root);
    if (ignored_below(relative)) {
      // An ignored folder is not descended into, so nothing below it is read.
      if (walk->is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    // symlink_status does not follow links, so a link falls through to the error below instead of
    // being read as its target.
    const fs::file_status status = walk->symlink_status(error);
    if (error) continue;  // gone meanwhile
    if (fs::is_directory(status)) {
      tree.folders.insert(relative.generic_string());
    } else if (fs::is_regular_file(status)) {
      auto bytes = read_whole(walk->path());
      // A file that cannot be read is taken as deleted meanwhile and left out.
      if (!bytes) continue;  // gone meanwhile
      tree.files.emplace(relative.generic_string(), std::move(*bytes));
    } else {
      return base::fail(fmt::format("{} is neither a file nor a folder", walk->path().string()));
    }
  }
  return tree;
}

base::Result<Tree> read_server_tree(const DriveModel& drive, const std::string& space_id,
                                    const FolderLister& list) {
  base::Result<Tree> read = base::fail("the server's tree was not read");
  // Up to kServerTreeWalks walks. A walk is accepted, success or failure, only if the head cursor
  // is the same before and after it. When every walk saw the drive change, the last walk's result
  // is returned.
  for (int walk = 0; walk < kServerTreeWalks; ++walk) {
    const std::string head = drive.head_cursor();
    read = walk_server_tree(drive, space_id, list);
    if (drive.head_cursor() == head) return read;
  }
  return read;
}

base::Result<Tree> read_server_tree(const DriveModel& drive, const std::string& space_id) {
  return read_server_tree(drive, space_id, [&](const std::string& parent, const std::string& token) {
    // The default lister pages through the space with list_tree at kMaxPageSize.
    return drive.list_tree(space_id, parent, token, kMaxPageSize);
  });
}

std::vector<std::string> tree_differences(const Tree& left, const std::string& left_name, const Tree& right,
                                          const std::string& right_name, bool with_folders) {
  std::vector<std::string> out;
  // A file in both trees with other bytes gives, for example, "p: bytes differ (10 bytes in L, 12
  // in R)".
  for (const auto& [path, bytes] : left.files) {
    const auto other = right.files.find(path);
    if (other == right.files.end()) {
      out.push_back(fmt::format("{}: only in {}", path, left_name));
    } else if (other->second != bytes) {
      out.push_back(fmt::format("{}: bytes differ ({} bytes in {}, {} in {})", path, bytes.size(), left_name,
                                other->second.size(), right_name));
    }
  }
  for (const auto& [path, bytes] : right.files) {
    // Only files missing from `left` are listed here; files in both were handled in the first
    // loop.
    if (!left.files.contains(path)) out.push_back(fmt::format("{}: only in {}", path, right_name));
  }
  // Without `with_folders` only files count, so an empty folder on one side alone is no
  // difference.
  if (!with_folders) return out;
  for (const std::string& folder : left.folders) {
    if (!right.folders.contains(folder)) out.push_back(fmt::format("folder {}: only in {}", folder, left_name));
  }
  for (const std::string& folder : right.folders) {
    if (!left.folders.contains(folder)) out.push_back(fmt::format("folder {}: only in {}", folder, right_name));
  }
  return out;
}

}  // namespace quenzil::testkit::mirror
