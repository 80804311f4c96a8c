// Reading the trees the randomized sync test compares: a client's sync
// folder as it is on disk, and the server's drive as its model holds it.
// Names the client never syncs (cfapi::is_ignored_name: dot files, "~$",
// ".tmp", ".swp", "~" and the like) are left out of a folder's tree, as
// the client leaves them alone. Called by the world on the test's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/drive_model.h"
#include "testing/mirror_convergence/ledger.h"

namespace quenzil::testkit::mirror {

// The files and folders below `root`, their paths relative to it. A link
// or special file is a problem of the tree (the test makes none), named in
// the error; so is anything that cannot be read.
base::Result<Tree> read_folder_tree(const std::filesystem::path& root);

// The live files and folders of the server's space `space_id`, paths
// without the leading "/" ("Team/D1/f.txt"), the space itself a folder.
// The clients go on syncing while it is read, folder by folder as a client
// lists it, so a folder listed in its parent may be gone (NotFound) by the
// time it is listed itself: a walk during which the drive's feed moved on
// is walked again, up to kServerTreeWalks times, the last walk's result
// standing. A walk that fails on a drive nobody changed meanwhile fails.
base::Result<Tree> read_server_tree(const DriveModel& drive, const std::string& space_id);

inline constexpr int kServerTreeWalks = 50;

// One page of a folder's live children ("" for the space's top level):
// DriveModel::list_tree of the space, unless a test changes the drive
// between the listings of a walk.
using FolderLister =
    std::function<base::Result<TreePage>(const std::string& parent_item_id, const std::string& page_token)>;
base::Result<Tree> read_server_tree(const DriveModel& drive, const std::string& space_id,
                                    const FolderLister& list);

// How `left` and `right` differ, one line per path: "<path>: only in
// <left_name>", "...: only in <right_name>", "...: bytes differ (n vs m
// bytes)", "folder ...: only in ...". Folders are compared only when
// `with_folders`.
std::vector<std::string> tree_differences(const Tree& left, const std::string& left_name, const Tree& right,
                                          const std::string& right_name, bool with_folders);

}  // namespace quenzil::testkit::mirror
