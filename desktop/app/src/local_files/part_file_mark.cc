/*
 * Recognizes the client's own part files by suffix plus an extended attribute, and derives a
 * target's part-file name by swapping its last extension for the part suffix.
 */
#include "app/local_files/part_file_mark.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>

namespace quenzil::app {

bool is_client_part_file(const std::filesystem::path& path) {
  if (!std::string_view(path.filename().native()).ends_with(kPartFileSuffix)) return false;
  // A zero-sized query asks only whether the attribute is there.
  if (::lgetxattr(path.c_str(), kPartFileMarkAttribute, nullptr, 0) >= 0) return true;
  // Any other failure, such as a missing attribute or a missing file, means the file is not one of
  // ours.
  return errno == ENOTSUP;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  // A name with no dot, a leading-dot name like ".bashrc", or ".." keeps its whole text. So
  // ".bashrc" gives ".bashrc.qzpart", and "report.tar.gz" gives "report.tar.qzpart".
  const bool keeps_whole_name = dot == std::string::npos || dot == 0 || name == "..";
  std::string part = keeps_whole_name ? name : name.substr(0, dot);
  part += kPartFileSuffix;
  return target.parent_path() / part;
}

}  // namespace quenzil::app
