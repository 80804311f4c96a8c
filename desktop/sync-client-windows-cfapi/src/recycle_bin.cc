#include "sync-client-windows-cfapi/src/recycle_bin.h"

#include <vector>

#include "base/ascii_case.h"

namespace quenzil::cfapi {

bool has_drive(std::string_view path) {
  return path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
         path[1] == ':';
}

std::optional<RecycleBinPaths> recycle_bin_paths(std::string_view target_in, std::string_view root) {
  std::string target(target_in);
  // Either separator may come in; turning them all into one style lets a single split find the
  // pieces.
  for (char& c : target) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = target;
  std::string_view drive;
  if (has_drive(rest)) {
    drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  } else if (has_drive(root)) {
    drive = root.substr(0, 2);
  } else {
    return std::nullopt;
  }
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = rest.find('\\', start);
    pieces.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() != 3 || !base::equals_ignoring_ascii_case(pieces[0], "$recycle.bin") || pieces[1].empty()) {
    return std::nullopt;
  }
  const std::string_view entry = pieces[2];
  // An entry needs at least one character after "$R", in either case.
  if (entry.size() < 3 || entry[0] != '$' || (entry[1] != 'r' && entry[1] != 'R')) return std::nullopt;
  const std::string folder = std::string(drive) + '\\' + std::string(pieces[0]) + '\\' + std::string(pieces[1]);
  // E.g. the target "C:/$Recycle.Bin/X/$RAB.txt" gives "C:\$Recycle.Bin\X\$RAB.txt" and
  // "C:\$Recycle.Bin\X\$IAB.txt": the companion swaps the leading "$R" for "$I", and the folder
  // keeps the target's case.
  return RecycleBinPaths{folder + '\\' + std::string(entry), folder + "\\$I" + std::string(entry.substr(2))};
}

}  // namespace quenzil::cfapi
