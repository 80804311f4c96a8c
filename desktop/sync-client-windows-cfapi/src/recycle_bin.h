// The Recycle Bin files of an item the file manager deleted out of the sync
// root: the "$R" entry that holds it and its "$I" companion. The rename
// callback finds them so that the item, once deleted on the server, can be
// removed from the Recycle Bin as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzil::cfapi {

struct RecycleBinPaths {
  std::string recycled;  // the "$R" entry
  std::string info;      // its "$I" companion

  bool operator==(const RecycleBinPaths&) const = default;
};

// For a rename target of the form [drive]\$Recycle.Bin\<sid>\$R<rest> (the
// drive taken from `root` when the target has none): the pair of full
// paths. Nothing for any other target, or when no drive is known.
std::optional<RecycleBinPaths> recycle_bin_paths(std::string_view target, std::string_view root);

// Whether `path` starts with a drive ("C:").
bool has_drive(std::string_view path);

}  // namespace quenzil::cfapi
